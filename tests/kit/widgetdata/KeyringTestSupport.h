#pragma once
// Direct Secret Service calls the keyring tests need beside the store: the
// default collection's lock state, locking it, and the items of a service
// whether or not they are locked.

#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace horavo::test {

inline SecretService* secretService() {
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
}

// A fresh look at the default collection, so no cached state answers.
inline std::optional<bool> defaultCollectionLocked() {
    SecretService* service = secretService();
    if (!service) return std::nullopt;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, nullptr);
    g_object_unref(service);
    if (!collection) return std::nullopt;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked;
}

inline bool lockDefaultCollection() {
    SecretService* service = secretService();
    if (!service) return false;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, nullptr);
    bool done = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        done = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr) > 0;
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_object_unref(service);
    return done;
}

// The modification times of every item (locked or not) whose "service"
// attribute is `serviceName`, in the order the service lists them.
inline std::optional<std::vector<guint64>> itemTimes(const std::string& serviceName) {
    SecretService* service = secretService();
    if (!service) return std::nullopt;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    std::vector<guint64> times;
    for (GList* node = items; node; node = node->next)
        times.push_back(secret_item_get_modified(static_cast<SecretItem*>(node->data)));
    g_list_free_full(items, g_object_unref);
    return times;
}

}  // namespace horavo::test
