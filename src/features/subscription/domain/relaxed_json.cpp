#include "features/subscription/domain/relaxed_json.h"

namespace zevi {

namespace {

bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

}  // namespace

QString stripJsonComments(const QString &text)
{
    const QStringView in(text);
    const qsizetype size = in.size();
    QString out;
    out.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar c = in[i];
        if (c == u'"') {
            const qsizetype start = i++;
            while (i < size && in[i] != u'"')
                i += in[i] == u'\\' && i + 1 < size ? 2 : 1;
            if (i < size)
                ++i;
            out += in.mid(start, i - start);
            continue;
        }
        if (c == u'/' && i + 1 < size && in[i + 1] == u'/') {
            i += 2;
            while (i < size && in[i] != u'\n' && in[i] != u'\r')
                ++i;
            continue;
        }
        if (c == u'/' && i + 1 < size && in[i + 1] == u'*') {
            const qsizetype end = in.indexOf(u"*/", i + 2);
            i = end < 0 ? size : end + 2;
            out += u' ';
            continue;
        }
        if (c == u'}' || c == u']') {
            qsizetype last = out.size();
            while (last > 0 && isJsonSpace(out[last - 1]))
                --last;
            if (last > 0 && out[last - 1] == u',')
                out.remove(last - 1, 1);
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace zevi
