#include "features/subscription/domain/plain_yaml.h"

#include <cctype>
#include <utility>

namespace zevi {

namespace {

class PlainYamlReader {
public:
    static std::optional<PlainYaml> read(std::string_view text)
    {
        PlainYamlReader reader;
        if (!reader.split(text))
            return std::nullopt;
        PlainYaml root;
        if (reader.m_lines.empty() || !reader.collection(root, reader.m_lines.front().indent, 0)
            || reader.m_pos != reader.m_lines.size())
            return std::nullopt;
        return root;
    }

private:
    static constexpr int kMaxDepth = 64;

    struct Line {
        std::size_t indent;
        std::string_view content;
    };

    std::vector<Line> m_lines;
    std::size_t m_pos = 0;

    bool split(std::string_view text)
    {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (end < text.size() && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            start = end + 1;
            for (char c : line) {
                if (static_cast<unsigned char>(c) < 0x20)
                    return false;  // tabs, stray CRs and control characters
            }
            const std::size_t indent = line.find_first_not_of(' ');
            if (indent == std::string_view::npos || line[indent] == '#')
                continue;
            std::string_view content = line.substr(indent);
            content.remove_suffix(content.size() - content.find_last_not_of(' ') - 1);
            if (indent == 0
                && (content.starts_with("---") || content.starts_with("...") || content.starts_with('%')))
                return false;
            m_lines.push_back({indent, content});
        }
        return true;
    }

    static bool isEntry(std::string_view content) { return content == "-" || content.starts_with("- "); }

    static bool isEmptyRest(std::string_view rest) { return rest.empty() || rest.front() == '#'; }

    static void skipSpaces(std::string_view text, std::size_t &i)
    {
        while (i < text.size() && text[i] == ' ')
            ++i;
    }

    static void setScalar(PlainYaml &node, std::string text, bool quoted)
    {
        if (!quoted && (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")) {
            node.kind = PlainYaml::Kind::Null;
            return;
        }
        node.kind = PlainYaml::Kind::Scalar;
        node.quoted = quoted;
        node.text = std::move(text);
    }

    // Plain scalars may not begin with an indicator; "-", "?" and ":" only when a space follows.
    static bool plainMayStart(std::string_view text)
    {
        if (text.empty())
            return false;
        static constexpr std::string_view indicators = ",[]{}#&*!|>'\"%@`";
        if (indicators.find(text.front()) != std::string_view::npos)
            return false;
        if (text.front() == '-' || text.front() == '?' || text.front() == ':')
            return text.size() > 1 && text[1] != ' ';
        return true;
    }

    static bool appendUtf8(std::string &out, unsigned code)
    {
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
        return true;
    }

    // A quoted scalar on one line, from the opening quote at text[i]; i ends after the closing quote.
    static bool quotedScalar(std::string_view text, std::size_t &i, std::string &out)
    {
        const char quote = text[i++];
        while (i < text.size()) {
            const char c = text[i++];
            if (c == quote) {
                if (quote == '\'' && i < text.size() && text[i] == '\'') {
                    out += '\'';
                    ++i;
                    continue;
                }
                return true;
            }
            if (c != '\\' || quote == '\'') {
                out += c;
                continue;
            }
            if (i >= text.size())
                return false;
            const char escape = text[i++];
            switch (escape) {
            case '"': case '\\': case '/': out += escape; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                if (i + 4 > text.size())
                    return false;
                unsigned code = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = text[i++];
                    const int digit = std::isxdigit(static_cast<unsigned char>(h))
                        ? (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10)
                        : -1;
                    if (digit < 0)
                        return false;
                    code = code * 16 + unsigned(digit);
                }
                if (!appendUtf8(out, code))
                    return false;
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // What may follow a complete value on its line: nothing or a comment.
    static bool restOfLineEmpty(std::string_view text, std::size_t i)
    {
        if (i == text.size())
            return true;
        if (text[i] != ' ')
            return false;
        skipSpaces(text, i);
        return i == text.size() || text[i] == '#';
    }

    bool flowScalar(std::string_view text, std::size_t &i, PlainYaml &out, bool key)
    {
        if (text[i] == '"' || text[i] == '\'') {
            std::string value;
            if (!quotedScalar(text, i, value))
                return false;
            setScalar(out, std::move(value), true);
            return true;
        }
        const std::size_t start = i;
        if (!plainMayStart(text.substr(i)))
            return false;
        while (i < text.size()) {
            const char c = text[i];
            if (c == ',' || c == ']' || c == '}')
                break;
            if (c == ':') {
                if (key && i + 1 < text.size() && text[i + 1] == ' ')
                    break;
                return false;  // "a:b" inside a flow collection reads differently across parsers
            }
            // yaml-cpp reads "?" inside flow collections as a key indicator wherever it stands.
            if (c == '[' || c == '{' || c == '?' || (c == '#' && text[i - 1] == ' '))
                return false;
            ++i;
        }
        std::string_view value = text.substr(start, i - start);
        value.remove_suffix(value.size() - value.find_last_not_of(' ') - 1);
        setScalar(out, std::string(value), false);
        return true;
    }

    bool flowValue(std::string_view text, std::size_t &i, PlainYaml &out, int depth)
    {
        if (i >= text.size())
            return false;
        if (text[i] == '[' || text[i] == '{')
            return flowCollection(text, i, out, depth + 1);
        return flowScalar(text, i, out, false);
    }

    bool flowCollection(std::string_view text, std::size_t &i, PlainYaml &out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        const bool map = text[i] == '{';
        const char close = map ? '}' : ']';
        out.kind = map ? PlainYaml::Kind::Map : PlainYaml::Kind::Sequence;
        ++i;
        skipSpaces(text, i);
        if (i < text.size() && text[i] == close) {
            ++i;
            return true;
        }
        while (i < text.size()) {
            if (map) {
                PlainYaml key;
                if (text[i] == '[' || text[i] == '{' || !flowScalar(text, i, key, true))
                    return false;
                if (text.substr(i, 2) != ": ")
                    return false;
                i += 2;
                skipSpaces(text, i);
                out.items.push_back(std::move(key));
            }
            PlainYaml value;
            if (!flowValue(text, i, value, depth))
                return false;
            out.items.push_back(std::move(value));
            skipSpaces(text, i);
            if (i >= text.size())
                return false;
            if (text[i] == close) {
                ++i;
                return true;
            }
            if (text[i] != ',')
                return false;
            ++i;
            skipSpaces(text, i);
            if (i < text.size() && text[i] == close)
                return false;
        }
        return false;
    }

    // A value written after "key: " or "- " on the same line.
    bool inlineValue(std::string_view text, PlainYaml &out)
    {
        std::size_t i = 0;
        if (text.front() == '"' || text.front() == '\'') {
            std::string value;
            if (!quotedScalar(text, i, value) || !restOfLineEmpty(text, i))
                return false;
            setScalar(out, std::move(value), true);
            return true;
        }
        if (text.front() == '[' || text.front() == '{')
            return flowCollection(text, i, out, 1) && restOfLineEmpty(text, i);
        if (!plainMayStart(text))
            return false;
        const std::size_t comment = text.find(" #");
        if (comment != std::string_view::npos)
            text = text.substr(0, comment);
        text.remove_suffix(text.size() - text.find_last_not_of(' ') - 1);
        if (text.find(": ") != std::string_view::npos || text.back() == ':')
            return false;
        setScalar(out, std::string(text), false);
        return true;
    }

    // The key of a block mapping entry; `rest` is what follows ": ", trimmed of leading blanks.
    bool blockKey(std::string_view content, PlainYaml &key, std::string_view &rest)
    {
        std::size_t i = 0;
        if (content.front() == '"' || content.front() == '\'') {
            std::string value;
            if (!quotedScalar(content, i, value))
                return false;
            setScalar(key, std::move(value), true);
        } else {
            if (!plainMayStart(content))
                return false;
            i = content.find(": ");
            if (i == std::string_view::npos)
                i = content.back() == ':' ? content.size() - 1 : std::string_view::npos;
            if (i == std::string_view::npos || content.substr(0, i).find(" #") != std::string_view::npos)
                return false;
            std::string_view text = content.substr(0, i);
            text.remove_suffix(text.size() - text.find_last_not_of(' ') - 1);
            setScalar(key, std::string(text), false);
        }
        if (i >= content.size() || content[i] != ':' || (i + 1 < content.size() && content[i + 1] != ' '))
            return false;
        ++i;
        skipSpaces(content, i);
        rest = content.substr(i);
        return true;
    }

    // A mapping entry's value or a sequence item that starts on the following lines.
    bool nested(PlainYaml &out, std::size_t indent, bool sequenceAtSameIndent, int depth)
    {
        if (m_pos < m_lines.size() && m_lines[m_pos].indent > indent)
            return collection(out, m_lines[m_pos].indent, depth + 1);
        if (sequenceAtSameIndent && m_pos < m_lines.size() && m_lines[m_pos].indent == indent
            && isEntry(m_lines[m_pos].content))
            return sequence(out, indent, depth + 1);
        out.kind = PlainYaml::Kind::Null;
        return true;
    }

    bool collection(PlainYaml &out, std::size_t indent, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        return isEntry(m_lines[m_pos].content) ? sequence(out, indent, depth) : mapping(out, indent, depth);
    }

    bool sequence(PlainYaml &out, std::size_t indent, int depth)
    {
        out.kind = PlainYaml::Kind::Sequence;
        while (m_pos < m_lines.size() && m_lines[m_pos].indent == indent && isEntry(m_lines[m_pos].content)) {
            std::string_view rest = m_lines[m_pos].content.substr(1);
            std::size_t offset = 1;
            while (!rest.empty() && rest.front() == ' ') {
                rest.remove_prefix(1);
                ++offset;
            }
            PlainYaml item;
            if (isEmptyRest(rest)) {
                ++m_pos;
                if (!nested(item, indent, false, depth))
                    return false;
            } else if (isEntry(rest) || startsBlockKey(rest)) {
                // "- key: value" opens a mapping whose keys line up with this first one.
                m_lines[m_pos] = {indent + offset, rest};
                if (!collection(item, indent + offset, depth + 1))
                    return false;
            } else {
                if (!inlineValue(rest, item))
                    return false;
                ++m_pos;
            }
            out.items.push_back(std::move(item));
        }
        return m_pos == m_lines.size() || m_lines[m_pos].indent <= indent;
    }

    static bool startsBlockKey(std::string_view text)
    {
        if (text.front() == '"' || text.front() == '\'') {
            std::size_t i = 0;
            std::string ignored;
            return quotedScalar(text, i, ignored) && i < text.size() && text[i] == ':';
        }
        if (text.front() == '[' || text.front() == '{')
            return false;
        const std::size_t colon = text.find(": ");
        return colon != std::string_view::npos || text.back() == ':';
    }

    bool mapping(PlainYaml &out, std::size_t indent, int depth)
    {
        out.kind = PlainYaml::Kind::Map;
        while (m_pos < m_lines.size() && m_lines[m_pos].indent == indent) {
            const std::string_view content = m_lines[m_pos].content;
            if (isEntry(content))
                return false;
            PlainYaml key;
            PlainYaml value;
            std::string_view rest;
            if (!blockKey(content, key, rest))
                return false;
            if (isEmptyRest(rest)) {
                ++m_pos;
                if (!nested(value, indent, true, depth))
                    return false;
            } else {
                if (!inlineValue(rest, value))
                    return false;
                ++m_pos;
            }
            out.items.push_back(std::move(key));
            out.items.push_back(std::move(value));
        }
        return m_pos == m_lines.size() || m_lines[m_pos].indent < indent;
    }
};

}  // namespace

std::optional<PlainYaml> parsePlainYaml(std::string_view text)
{
    return PlainYamlReader::read(text);
}

}  // namespace zevi
