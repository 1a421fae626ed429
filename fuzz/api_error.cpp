// APIError::classify over any status and body: the kind follows the status
// alone, the status is kept, the message is never empty and always UTF-8,
// the body is kept exactly when it parses as JSON (bodyIsJSON only for an
// object or an array), and only a 404 can be a missing route.

#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/model/APIError.h"
#include "platform/text/Unicode.h"

using namespace horavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const int status = input.flag() ? input.integer<int32_t>() : 400 + input.pick(200);
    const std::string_view body = input.rest();

    const APIError error = APIError::classify(status, body);
    HORAVO_FUZZ_CHECK(error.status == status);
    const auto expected = status == 401                                                   ? APIError::Kind::unauthorized
                          : status == 408 || status == 429 || (status >= 500 && status <= 599) ? APIError::Kind::retryable
                                                                                           : APIError::Kind::client;
    HORAVO_FUZZ_CHECK(error.kind == expected);
    HORAVO_FUZZ_CHECK(!error.message.empty());
    HORAVO_FUZZ_CHECK(text::isValidUtf8(error.message));

    const auto parsed = JSONValue::parse(body);
    HORAVO_FUZZ_CHECK(error.json == parsed);
    const bool container = parsed && (parsed->kind() == JSONValue::Kind::object ||
                                      parsed->kind() == JSONValue::Kind::array);
    HORAVO_FUZZ_CHECK(error.bodyIsJSON == container);
    if (status != 404) HORAVO_FUZZ_CHECK(!error.isMissingRoute());
    return 0;
}
