#include "ui/servers/server_editor.h"

#include "ui/shell/qml_outcome.h"


namespace zevi {

void ServerEditor::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    load();
}

void ServerEditor::setSubscriptionId(const QString &id)
{
    if (m_subscriptionId == id)
        return;
    m_subscriptionId = id;
    load();
}

void ServerEditor::setServerId(const QString &id)
{
    if (m_serverId == id)
        return;
    m_serverId = id;
    load();
}

// The copy is taken once; later changes of the controller do not touch the edits.
void ServerEditor::load()
{
    m_server.reset();
    m_state.reset();
    if (m_controller) {
        for (const Subscription &subscription : m_controller->subscriptions()) {
            if (subscription.id != m_subscriptionId)
                continue;
            for (const Server &server : subscription.servers) {
                if (server.id() == m_serverId)
                    m_server = server;
            }
        }
    }
    if (m_server)
        m_state = std::make_unique<ServerEditState>(*m_server);
    emit serverChanged();
    publish();
}

void ServerEditor::publish()
{
    m_sections.clear();
    if (m_state) {
        for (const EditorSection &section : m_state->sections()) {
            QVariantList rows;
            for (const EditorRow &row : section.rows) {
                QVariantList options;
                for (const auto &[key, label] : row.options)
                    options.append(QVariant(QVariantList{key, label}));
                rows.append(QVariantMap{{QStringLiteral("key"), row.key},
                                        {QStringLiteral("kind"), row.kind},
                                        {QStringLiteral("title"), row.title},
                                        {QStringLiteral("subtitle"), row.subtitle},
                                        {QStringLiteral("value"), row.value},
                                        {QStringLiteral("current"), row.current},
                                        {QStringLiteral("hint"), row.hint},
                                        {QStringLiteral("options"), options},
                                        {QStringLiteral("checked"), row.checked}});
            }
            m_sections.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("rows"), rows}});
        }
    }
    emit edited();
}

void ServerEditor::editText(const QString &key, const QString &text)
{
    if (!m_state)
        return;
    m_state->editText(key, text);
    publish();
}

void ServerEditor::pick(const QString &key, const QString &value)
{
    if (!m_state)
        return;
    m_state->pick(key, value);
    publish();
}

void ServerEditor::setSwitch(const QString &key, bool on)
{
    if (!m_state)
        return;
    m_state->setSwitch(key, on);
    publish();
}

bool ServerEditor::editJson(const QString &key, const QString &text)
{
    if (!m_state || !m_state->editJson(key, text))
        return false;
    publish();
    return true;
}

QCoro::QmlTask ServerEditor::save()
{
    if (!m_controller || !m_state)
        return nothingDone();
    return qmlOutcome(m_controller->saveServerEdit(m_subscriptionId, *m_server, m_state->outbound(), m_state->name()));
}

QCoro::QmlTask ServerEditor::reset()
{
    if (!m_controller || !m_server)
        return nothingDone();
    return qmlOutcome(m_controller->resetServerEdit(m_subscriptionId, *m_server));
}

}  // namespace zevi
