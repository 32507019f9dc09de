#pragma once
// The commands that work on the user's data run the window's own controller: the same files, the
// same rules, the same Russian messages. This is their shared set-up.

#include "app/app_controller.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace zevi::cli {

class ControllerSession {
public:
    // Loads the stored state; the controller's in-app notifications go to the terminal.
    ControllerSession();
    ~ControllerSession();

    AppController &controller() { return *m_controller; }
    // True when an error notification was printed.
    bool sawError() const { return m_sawError; }

    // Runs an operation to its end; its failure's Russian message, or nothing.
    std::optional<QString> run(QCoro::Task<> task);
    // importAny's outcome or its failure's message.
    std::variant<bool, QString> run(QCoro::Task<bool> task);

    // A server by its number in `list` (from 1) or its id.
    std::optional<Server> findServer(const QString &key) const;
    // A subscription by its number in `list` (from 1) or its id.
    const Subscription *findSubscription(const QString &key) const;

private:
    std::unique_ptr<AppController> m_controller;
    bool m_sawError = false;
};

}  // namespace zevi::cli
