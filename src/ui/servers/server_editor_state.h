#pragma once
// The server editor's working copy and its rules: which rows a server shows, what each reads and
// writes in the outbound object, the pickers' options and the JSON blocks. Keys the editor does
// not know are never touched. Reading the rows creates the empty "streamSettings", transport and
// security objects the rows write into, as the core accepts them empty.

#include "core/common/json.h"
#include "features/subscription/domain/server.h"

#include <QString>

#include <utility>
#include <vector>

namespace zevi {

struct EditorRow {
    QString key;
    QString kind;  // "info", "text", "pick", "switch", "json"
    QString title;
    QString subtitle;
    QString value;    // what the row shows
    QString current;  // what a question starts from: the text, the picked key, the JSON
    QString hint;
    std::vector<std::pair<QString, QString>> options;  // key, label
    bool checked = false;
};

struct EditorSection {
    QString title;  // empty for the first group
    std::vector<EditorRow> rows;
};

class ServerEditState {
public:
    explicit ServerEditState(const Server &server);

    std::vector<EditorSection> sections();

    // Every edit marks the copy dirty, also one that changes nothing.
    void editText(const QString &key, const QString &text);
    void pick(const QString &key, const QString &value);
    void setSwitch(const QString &key, bool on);
    // Blank text removes (or, for the whole outbound, keeps it); false, and no change, when the
    // text is not JSON.
    bool editJson(const QString &key, const QString &text);

    const Json &outbound() const { return m_o; }
    const QString &name() const { return m_name; }
    bool dirty() const { return m_dirty; }

    // A text value as a row shows it: cut after 25 characters, the hint or "Не задано" when empty.
    static QString shown(const QString &text, const QString &hint = {});
    static QString protocolName(const QString &protocol);

private:
    Json &stream();
    QString network();
    QString security();
    Json &net();
    Json &tls();
    Json *peer();
    Json *user();

    QString m_protocol;
    Json m_o;
    QString m_name;
    bool m_dirty = false;
};

}  // namespace zevi
