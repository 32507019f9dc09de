// zevi-cli commands that run the window's controller on the user's data.

#include "cli/commands.h"
#include "cli/controller_session.h"
#include "core/common/formatting.h"
#include "core/common/json.h"
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace zevi::cli {
namespace {

// The consent title and text that terminalConsent prints before the first download.
const QString kConsentTitle = QStringLiteral("Что передаёт приложение");
const QString kConsentText = QStringLiteral(
    "Чтобы загрузить подписку, zevi отправляет на её сервер ссылку, идентификатор устройства (HWID), модель и "
    "версию системы. Сервис использует их для учёта устройств.\n\n"
    "Трафик в режиме VPN идёт через сервер, который вы выбрали. Разработчик zevi его не видит.\n\n"
    "Разработчику zevi уходит обезличенная статистика: случайный номер устройства, версия, система, модель и число "
    "подключений. HWID и статистику можно отключить в настройках.");

// Wraps names in guillemets so that names with spaces stand out in the Russian messages.
QString quoted(const QString &text)
{
    return QStringLiteral("«") + text + QStringLiteral("»");
}

// Empty when the server was never measured. A negative latency reads as no answer; for example, -1
// gives "нет ответа" and 120 gives "120 мс".
QString latencyText(const AppController &controller, const Server &server)
{
    if (!controller.pings().contains(server.id()))
        return {};
    const int latency = controller.pings().value(server.id());
    return latency < 0 ? QStringLiteral("нет ответа") : QStringLiteral("%1 мс").arg(latency);
}

// The consent the window asks for before the first download: asked at the terminal, or given
// beforehand with --yes. Without a terminal and without --yes it counts as refused.
std::function<QCoro::Task<bool>()> terminalConsent(bool givenBeforehand)
{
    // The flag is captured by value. The lambda runs only when the controller asks for consent.
    return [givenBeforehand]() -> QCoro::Task<bool> {
        if (givenBeforehand)
            co_return true;
        // Without a terminal and without --yes, consent is refused, so a script never blocks
        // waiting on standard input.
        if (!::isatty(STDIN_FILENO))
            co_return false;
        // The prompt goes to standard error, which keeps standard output clean for pipes.
        printError(kConsentTitle + QStringLiteral("\n\n") + kConsentText + QStringLiteral("\n\nСогласны? [да/нет] "));
        QTextStream input(stdin);
        // The answer is trimmed and lower-cased. Only да, д, y and yes agree; anything else, an
        // empty line included, refuses.
        const QString answer = input.readLine().trimmed().toLower();
        co_return answer == QLatin1String("да") || answer == QLatin1String("д") || answer == QLatin1String("y")
            || answer == QLatin1String("yes");
    };
}

}  // namespace

int importCommand(const QStringList &args)
{
    QStringList rest = args;
    // --yes may stand anywhere, and repeated copies are all removed. Exactly one other argument
    // must remain.
    const bool yes = rest.removeAll(QStringLiteral("--yes")) > 0;
    if (rest.size() != 1)
        return usageError(QStringLiteral("zevi-cli import [--yes] TEXT"));
    ControllerSession session;
    AppController &controller = session.controller();
    controller.askConsent = terminalConsent(yes);
    std::optional<Subscription> already;
    // Connected before the import runs, so a duplicate is recorded and reported as already added,
    // not as added.
    QObject::connect(&controller, &AppController::alreadyAddedEvents, &controller,
                     [&already](const Subscription &subscription) { already = subscription; });

    // The outcome is either a failure text or a flag saying whether a subscription was added.
    const std::variant<bool, QString> outcome = session.run(controller.importAny(rest.first()));
    if (const QString *failure = std::get_if<QString>(&outcome)) {
        printError(*failure);
        return kExitFailure;
    }
    if (already) {
        printLine((QStringLiteral("Подписка уже добавлена: ") + quoted(already->title)).toUtf8());
        return kExitOk;
    }
    // A false outcome with no duplicate prints nothing and still exits successfully.
    if (std::get<bool>(outcome))
        printLine(QStringLiteral("Подписка добавлена").toUtf8());
    return kExitOk;
}

int listCommand(const QStringList &args)
{
    // JSON output only for the single exact argument --json. Any other argument is a usage error.
    const bool json = args == QStringList{QStringLiteral("--json")};
    if (!args.isEmpty() && !json)
        return usageError(QStringLiteral("zevi-cli list [--json]"));
    ControllerSession session;
    const AppController &controller = session.controller();
    const std::optional<QString> selected = controller.selectedId();

    Json document = Json::array();
    // Server numbers run on across subscriptions. With two subscriptions of 3 and 2 servers, the
    // servers are numbered 1 to 5.
    int serverNumber = 0;
    int subscriptionNumber = 0;
    for (const Subscription &subscription : controller.subscriptions()) {
        ++subscriptionNumber;
        Json servers = Json::array();
        if (!json)
            printLine(QStringLiteral("%1. %2").arg(subscriptionNumber).arg(subscription.title).toUtf8());
        for (const Server &server : subscription.servers) {
            ++serverNumber;
            const bool isSelected = selected && *selected == server.id();
            if (json) {
                const bool measured = controller.pings().contains(server.id());
                // latency is null for an unmeasured server. Otherwise it holds the measured
                // number, negative values included.
                servers.push_back(Json{{"index", serverNumber},
                                       {"id", toStd(server.id())},
                                       {"name", toStd(server.name())},
                                       {"protocol", toStd(server.protocol)},
                                       {"details", toStd(server.details())},
                                       {"latency", measured ? Json(controller.pings().value(server.id())) : Json()},
                                       {"selected", isSelected}});
                // In JSON mode no text line is printed for the server.
                continue;
            }
            // A star in the first column marks the selected server.
            QString line = QStringLiteral("  %1 %2. %3 — %4")
                               .arg(isSelected ? QStringLiteral("*") : QStringLiteral(" "))
                               .arg(serverNumber)
                               .arg(server.name(), server.details());
            const QString latency = latencyText(controller, server);
            if (!latency.isEmpty())
                line += QStringLiteral(" — ") + latency;
            printLine(line.toUtf8());
        }
        if (json) {
            // The address is shown masked: its path is the user's key to the provider.
            document.push_back(Json{{"index", subscriptionNumber},
                                    {"id", toStd(subscription.id)},
                                    {"title", toStd(subscription.title)},
                                    {"address", toStd(subscription.maskedUrl())},
                                    {"manual", subscription.manual},
                                    {"servers", std::move(servers)}});
        }
    }
    // The JSON goes out as a single line after the loop. In text mode, "no subscriptions" is
    // printed only when the list is empty.
    if (json)
        printLine(QByteArray::fromStdString(dumpJson(document)));
    else if (controller.subscriptions().empty())
        printLine(QStringLiteral("Подписок пока нет").toUtf8());
    return kExitOk;
}

int updateCommand(const QStringList &args)
{
    const bool all = args == QStringList{QStringLiteral("--all")};
    if (!args.isEmpty() && !all)
        return usageError(QStringLiteral("zevi-cli update [--all]"));
    ControllerSession session;
    AppController &controller = session.controller();
    if (!all) {
        // Each result arrives as the window's notification and is printed as it comes.
        session.run(controller.updateAllIfNeeded());
        // Without --all, success depends on whether the session saw an error notification, not on
        // a returned value.
        return session.sawError() ? kExitFailure : kExitOk;
    }
    bool failed = false;
    // Loops over a copy, so changes the updates make to the controller's list cannot disturb the
    // loop.
    const std::vector<Subscription> subscriptions = controller.subscriptions();
    for (const Subscription &subscription : subscriptions) {
        // Manual subscriptions are skipped by --all.
        if (subscription.manual)
            continue;
        const std::optional<QString> failure = session.run(controller.updateSubscription(subscription));
        if (failure)
            printError(quoted(subscription.title) + QStringLiteral(": ") + *failure);
        else
            printLine((quoted(subscription.title) + QStringLiteral(": Подписка обновлена")).toUtf8());
        // One failure makes the exit code 1, but the remaining subscriptions are still updated.
        failed = failed || failure;
    }
    return failed ? kExitFailure : kExitOk;
}

int pingCommand(const QStringList &args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("zevi-cli ping"));
    ControllerSession session;
    AppController &controller = session.controller();
    // All measurements finish before anything is printed. An unmeasured server is listed as no
    // answer, the same as a failed one.
    session.run(controller.pingAll());
    int number = 0;
    for (const Server &server : controller.allServers()) {
        ++number;
        const QString latency = latencyText(controller, server);
        printLine(QStringLiteral("%1. %2 — %3")
                      .arg(number)
                      .arg(server.name(), latency.isEmpty() ? QStringLiteral("нет ответа") : latency)
                      .toUtf8());
    }
    return kExitOk;
}

int selectCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("zevi-cli select ID|NUMBER"));
    ControllerSession session;
    // The argument is looked up as a server id or number.
    const std::optional<Server> server = session.findServer(args.first());
    if (!server) {
        printError(QStringLiteral("Сервер не найден: ") + args.first());
        return kExitFailure;
    }
    if (const std::optional<QString> failure = session.run(session.controller().select(*server))) {
        printError(*failure);
        return kExitFailure;
    }
    printLine((QStringLiteral("Выбран сервер ") + quoted(server->name())).toUtf8());
    return kExitOk;
}

int removeSubscriptionCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("zevi-cli remove-subscription ID|NUMBER"));
    ControllerSession session;
    // The pointer refers into the controller's list, so the title is copied before removal may
    // invalidate it.
    const Subscription *subscription = session.findSubscription(args.first());
    if (!subscription) {
        printError(QStringLiteral("Подписка не найдена: ") + args.first());
        return kExitFailure;
    }
    const QString title = subscription->title;
    if (const std::optional<QString> failure = session.run(session.controller().removeSubscription(subscription->id))) {
        printError(*failure);
        return kExitFailure;
    }
    printLine((QStringLiteral("Подписка ") + quoted(title) + QStringLiteral(" удалена")).toUtf8());
    return kExitOk;
}

int connectCommand(const QStringList &args)
{
    if (args.size() > 1)
        return usageError(QStringLiteral("zevi-cli connect [ID|NUMBER]"));
    ControllerSession session;
    AppController &controller = session.controller();
    if (!args.isEmpty()) {
        const std::optional<Server> server = session.findServer(args.first());
        if (!server) {
            printError(QStringLiteral("Сервер не найден: ") + args.first());
            return kExitFailure;
        }
        // A failed selection is not reported here; the connection below still goes ahead.
        session.run(controller.select(*server));
    }

    // Every status once, then the elapsed time and speeds once a second while connected.
    std::optional<VpnState> lastState;
    bool everConnected = false;
    QEventLoop loop;
    // Prints a line only when the state changes. lastState starts empty, so the first state is
    // always printed. An error ends the loop with 1. Idle ends it with 0 only after a connection
    // was made, so an idle state before connecting does not stop the wait.
    const auto report = [&] {
        const VpnStatus &status = controller.status();
        if (lastState != status.state) {
            lastState = status.state;
            switch (status.state) {
            case VpnState::connecting: printLine((QStringLiteral("Подключение: ") + status.server).toUtf8()); break;
            case VpnState::connected:
                everConnected = true;
                printLine((QStringLiteral("Подключено: ") + status.server).toUtf8());
                break;
            case VpnState::stopping: printLine(QStringLiteral("Отключение…").toUtf8()); break;
            case VpnState::error: printError(controller.errorText()); loop.exit(kExitFailure); break;
            case VpnState::idle:
                if (everConnected)
                    loop.exit(kExitOk);
                break;
            }
        }
    };
    QObject::connect(&controller, &AppController::changed, &loop, report);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const VpnStatus &status = controller.status();
        // The ticker prints nothing until the connection is up and its start time is known.
        if (status.state != VpnState::connected || status.since <= 0)
            return;
        // The elapsed time is measured from status.since; a since 90 seconds back gives 90000 ms
        // to formatDuration.
        const auto elapsed = std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - status.since);
        printLine(QStringLiteral("%1  ↓ %2/с  ↑ %3/с")
                      .arg(formatDuration(elapsed), formatBytes(status.downSpeed), formatBytes(status.upSpeed))
                      .toUtf8());
    });
    ticker.start(1000);

    TerminationSignals termination;
    bool stopRequested = false;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &loop, [&] {
        // A second termination request is ignored while the first disconnect is still running.
        if (stopRequested)
            return;
        stopRequested = true;
        // The core stops and the desktop proxy is restored before the process ends.
        session.run(controller.disconnect());
        // Stopping by request counts as success only if a connection was ever made.
        loop.exit(everConnected ? kExitOk : kExitFailure);
    });

    if (const std::optional<QString> failure = session.run(controller.connect())) {
        printError(*failure);
        return kExitFailure;
    }
    // After connect returns, the state must be connecting or connected. The error text is printed
    // unless report already printed it for the error state.
    if (controller.status().state != VpnState::connected && controller.status().state != VpnState::connecting) {
        const QString message = controller.errorText();
        if (!message.isEmpty() && lastState != VpnState::error)
            printError(message);
        return kExitFailure;
    }
    // Reports the current state now, so it is printed even if no further change arrives.
    report();
    const int code = loop.exec();
    // If the loop ended with the connection still up or coming up, it is disconnected before the
    // process exits.
    if (controller.status().state == VpnState::connected || controller.status().state == VpnState::connecting)
        session.run(controller.disconnect());
    return code;
}

}  // namespace zevi::cli
