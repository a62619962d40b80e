#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace nv::core {

// The commands of the command line, as typed values.
namespace commands {
struct Help {
    friend bool operator==(const Help&, const Help&) = default;
};
struct Pair {
    QString code;
    friend bool operator==(const Pair&, const Pair&) = default;
};
struct Machines {
    friend bool operator==(const Machines&, const Machines&) = default;
};
struct UseMachine {
    QString id;
    friend bool operator==(const UseMachine&, const UseMachine&) = default;
};
struct NewMachine {
    QString name;
    QString format; // one of kMachineFormats, spelt as offered
    friend bool operator==(const NewMachine&, const NewMachine&) = default;
};
struct Folder {
    QString path;
    friend bool operator==(const Folder&, const Folder&) = default;
};
struct Printer {
    std::optional<QString> name; // none: the system's default
    friend bool operator==(const Printer&, const Printer&) = default;
};
struct Status {
    bool json = false;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Unpair {
    friend bool operator==(const Unpair&, const Unpair&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
// The words do not make a command: what is wrong with them, as a line for the user.
struct UsageError {
    QString reason;
    friend bool operator==(const UsageError&, const UsageError&) = default;
};
} // namespace commands

using Command = std::variant<commands::UsageError, commands::Help, commands::Pair, commands::Machines,
                             commands::UseMachine, commands::NewMachine, commands::Folder, commands::Printer,
                             commands::Status, commands::Unpair, commands::Quit>;

// The command the words after the program's name make.
Command parseCommand(const QStringList& args);

} // namespace nv::core
