#include "fuzz_input.h"
#include "core/common/json.h"
#include "features/subscription/domain/clash_parser.h"
#include "features/subscription/domain/relaxed_json.h"
#include "features/subscription/domain/sub_parser.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QString stripped = zevi::stripJsonComments(text);
    // Stripping only ever removes; JSON that is valid as it stands holds nothing to remove. The
    // JSON reader ends a document at a NUL character, so only text without one is held to that.
    if (stripped.size() > text.size())
        std::abort();
    if (!text.contains(QChar(0)) && zevi::parseJson(text) && stripped != text)
        std::abort();
    if (const std::optional<zevi::Json> document = zevi::parseJson(stripped)) {
        try {
            for (const zevi::Server &server : zevi::fromClashJson(*document)) {
                (void)server.name();
                (void)zevi::serverFromSource(server.source);
            }
        } catch (const zevi::MalformedDocumentError &) {
            // the one failure callers are expected to catch
        }
    }
    return 0;
}
