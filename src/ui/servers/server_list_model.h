#pragma once
// The server list as one flat list model: per subscription a section row (header, traffic,
// provider banner, announcement) followed, when expanded, by its server rows in display order.
// A new latency or measuring mark goes straight to its row through an index by server id; the
// connection status (every second while connected) is not shown here. Any other change of the
// controller rebuilds the rows and compares them with the shown ones: when only their contents
// differ, just those rows are reported changed; a change of the rows themselves resets the
// model. A rebuilt row that did not change keeps the texts already made for it.

#include "app/app_controller.h"
#include "ui/servers/section_header.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace zevi {

class ServerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    enum Role {
        SectionRole = Qt::UserRole + 1,  // bool: a section row
        SubscriptionIdRole,
        ServerIdRole,
        LastInSectionRole,  // the last row of the section's card
        FirstServerRole,    // no hairline above it
        HeaderRole,         // SectionHeader of a section row
        NameRole,
        DetailsRole,
        CountryRole,
        LatencyRole,  // int, or undefined without a measurement
        MeasuringRole,
        SelectedRole,
    };

    explicit ServerListModel(QObject *parent = nullptr);

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The clock for "expiring soon"; tests set a fixed one.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // Re-reads the controller; called on every change it announces but a latency.
    void refresh();

signals:
    void controllerChanged();

private:
    // A server's texts, made the first time a delegate asks for them: building the rows of
    // 10,000 servers then costs little more than a walk over the list.
    struct Texts {
        QString name;
        QString details;
        QString country;
    };

    struct Row {
        bool section = false;
        QString subscriptionId;
        QString serverId;
        // Where the server is in the controller's list, and what its texts are made of.
        int subscriptionAt = -1;
        int serverAt = -1;
        QString source;
        QString remark;
        bool lastInSection = false;
        bool firstServer = false;
        SectionHeader header;
        std::optional<int> latency;
        bool measuring = false;
        bool selected = false;
        mutable std::optional<Texts> texts;

        bool sameSlot(const Row &other) const
        {
            return section == other.section && subscriptionId == other.subscriptionId && serverId == other.serverId;
        }
        bool operator==(const Row &other) const
        {
            return sameSlot(other) && subscriptionAt == other.subscriptionAt && serverAt == other.serverAt
                && source == other.source && remark == other.remark && lastInSection == other.lastInSection
                && firstServer == other.firstServer && header == other.header && latency == other.latency
                && measuring == other.measuring && selected == other.selected;
        }
    };

    std::vector<Row> build() const;
    void onLatency(const QString &serverId);
    void reindex();
    SectionHeader headerOf(const Subscription &subscription, bool expanded, qint64 nowSeconds) const;
    const Texts &textsOf(const Row &row) const;

    QPointer<AppController> m_controller;
    QMetaObject::Connection m_listener;
    QMetaObject::Connection m_latencyListener;
    std::vector<Row> m_rows;
    // Server id → its rows (a server may be listed in more than one subscription).
    QMultiHash<QString, int> m_rowsOf;
    bool m_indexed = false;
};

}  // namespace zevi
