// The keychain on the Secret Service of the session bus. It never prompts:
// nothing here unlocks or creates a collection, and reads ask only for the
// secrets of unlocked items.

#include <libsecret/secret.h>

#include <mutex>
#include <utility>

#include "platform/keychain/Keychain.h"

namespace horavo {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "app.horavo.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

template <class T, void (*Free)(T*)>
struct GOwned {
    T* ptr = nullptr;
    GOwned() = default;
    explicit GOwned(T* p) : ptr(p) {}
    ~GOwned() {
        if (ptr) Free(ptr);
    }
    GOwned(GOwned&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    GOwned(const GOwned&) = delete;
    GOwned& operator=(const GOwned&) = delete;
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

template <class T>
void unrefAs(T* object) {
    g_object_unref(object);
}
void freeError(GError* error) { g_error_free(error); }
void freeTable(GHashTable* table) { g_hash_table_unref(table); }
void freeItems(GList* items) { g_list_free_full(items, g_object_unref); }
void freeValue(SecretValue* value) { secret_value_unref(value); }

using Service = GOwned<SecretService, unrefAs<SecretService>>;
using Collection = GOwned<SecretCollection, unrefAs<SecretCollection>>;
using Error = GOwned<GError, freeError>;
using Table = GOwned<GHashTable, freeTable>;
using Items = GOwned<GList, freeItems>;
using Value = GOwned<SecretValue, freeValue>;

// Every call names all three attributes: libsecret matches a subset, and the
// ungrouped item's "" keeps it apart from every grouped one.
Table attributesOf(const KeychainQuery& query) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(query.service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(query.account.c_str()));
    g_hash_table_insert(table, g_strdup("accessGroup"), g_strdup(keychainGroupAttribute(query).c_str()));
    return Table(table);
}

// Texts with a NUL cannot be attribute values; such a query names no item.
bool representable(const KeychainQuery& query) {
    const auto clean = [](const std::string& text) { return text.find('\0') == std::string::npos; };
    return clean(query.service) && clean(query.account) && clean(keychainGroupAttribute(query));
}

class SecretServiceKeychain final : public Keychain {
public:
    std::optional<std::vector<std::uint8_t>> copyData(const KeychainQuery& query) override {
        if (!representable(query)) return std::nullopt;
        std::lock_guard guard(lock_);
        const Service service = connect();
        if (!service) return std::nullopt;
        const Table attributes = attributesOf(query);
        Error error;
        // LOAD_SECRETS alone: UNLOCK would prompt, and a locked item simply
        // comes back without its secret.
        const Items items(secret_service_search_sync(service.get(), schema(), attributes.get(),
                                                     SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.ptr));
        if (error || !items) return std::nullopt;
        for (GList* node = items.get(); node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const Value value(secret_item_get_secret(item));
            if (!value) continue;
            gsize size = 0;
            const gchar* bytes = secret_value_get(value.get(), &size);
            if (!bytes) continue;
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return std::vector<std::uint8_t>(begin, begin + size);
        }
        return std::nullopt;
    }

    bool add(const KeychainQuery& query, std::span<const std::uint8_t> data) override {
        if (!representable(query)) return false;
        std::lock_guard guard(lock_);
        const Service service = connect();
        if (!service) return false;
        Error error;
        // Creating or unlocking a collection would prompt: a missing or
        // locked default collection is a failed add.
        const Collection collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.ptr));
        if (error || !collection || secret_collection_get_locked(collection.get())) return false;
        const Table attributes = attributesOf(query);
        static const char empty = 0;
        const Value value(secret_value_new(data.empty() ? &empty : reinterpret_cast<const gchar*>(data.data()),
                                           static_cast<gssize>(data.size()), "application/octet-stream"));
        const std::string label = query.service + " (" + query.account + ")";
        GOwned<SecretItem, unrefAs<SecretItem>> item(
            secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(), value.get(),
                                    SECRET_ITEM_CREATE_REPLACE, nullptr, &error.ptr));
        return !error && item;
    }

    void remove(const KeychainQuery& query) override {
        if (!representable(query)) return;
        std::lock_guard guard(lock_);
        const Service service = connect();
        if (!service) return;
        const Table attributes = attributesOf(query);
        Error error;
        // Deletes unlocked items only, so it never prompts either.
        secret_service_clear_sync(service.get(), schema(), attributes.get(), nullptr, &error.ptr);
    }

    bool isLocked(const KeychainQuery& query) override {
        if (!representable(query)) return false;
        std::lock_guard guard(lock_);
        const Service service = connect();
        if (!service) return false;
        const Table attributes = attributesOf(query);
        Error error;
        // Locked items are found by their attributes all the same.
        const Items items(secret_service_search_sync(service.get(), schema(), attributes.get(), SECRET_SEARCH_ALL,
                                                     nullptr, &error.ptr));
        if (error) return false;
        for (GList* node = items.get(); node; node = node->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return true;
        }
        return false;
    }

private:
    // The service with an open session (needed to move secrets); null with
    // no session bus or no Secret Service on it.
    static Service connect() {
        Error error;
        Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.ptr));
        if (error) return Service();
        return service;
    }

    std::mutex lock_;
};

}  // namespace

Keychain& secretServiceKeychain() {
    static SecretServiceKeychain keychain;
    return keychain;
}

}  // namespace horavo
