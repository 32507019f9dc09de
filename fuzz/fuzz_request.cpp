#include "core/common/http_request.h"
#include "features/subscription/domain/import_preview.h"

#include <cstdlib>

// One request as the phone page reads it: the head up to the empty line, the rest as the form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype end = input.indexOf("\r\n\r\n");
    const QByteArrayView head = end < 0 ? input : input.first(end);
    const QByteArrayView body = end < 0 ? QByteArrayView() : input.sliced(end + 4);

    const qsizetype lineEnd = head.indexOf("\r\n");
    const auto line = zevi::splitRequestLine(lineEnd < 0 ? head : head.first(lineEnd));
    const zevi::HttpRequestHead parsed = zevi::parseRequestHead(head);
    // A head that reads well has a request line that reads the same on its own.
    if (parsed.problem == zevi::HttpHeadProblem::None
        && (!line || line->target != parsed.line.target || !parsed.line.path().startsWith('/')
            || parsed.contentLength < 0))
        std::abort();

    const auto link = zevi::formFieldStrict(body, QStringLiteral("link"));
    if (link)
        (void)zevi::maskedImportText(*link);
    return 0;
}
