/*
 * Turns the command-line words into one Command value and carries nothing out. The first word
 * picks the command, and the words after it must fit that command in number; otherwise the answer
 * is a UsageError with the usage line. The machine command has a parser of its own because it
 * takes two forms.
 */
#include "command_line.h"

#include "setup_texts.h"

namespace nv::core {

namespace {

using namespace commands;

UsageError wrongCount(const QString& usage) {
    return UsageError{QStringLiteral("usage: nordvane-link ") + usage};
}

Command parseMachine(const QStringList& rest) {
    // A single word is an id, except a lone --new, which falls through to the usage text for
    // creating.
    if (rest.size() == 1 && rest.first() != u"--new")
        return UseMachine{rest.first()};
    // value(0) is an empty string when nothing follows, so a bare "machine" ends here too, as does
    // "machine A B".
    if (rest.value(0) != u"--new")
        return wrongCount(QStringLiteral("machine ID | machine --new NAME FORMAT"));
    if (rest.size() != 3)
        return wrongCount(QStringLiteral("machine --new NAME FORMAT"));
    const std::optional<QString> format = machineFormatNamed(rest.at(2));
    if (!format)
        return UsageError{QStringLiteral("unknown machine format \"%1\"; the formats are %2")
                              .arg(rest.at(2), kMachineFormats.join(QStringLiteral(", ")))};
    return NewMachine{rest.at(1), *format};
}

} // namespace

Command parseCommand(const QStringList& args) {
    if (args.isEmpty())
        return UsageError{QStringLiteral("no command given")};
    const QString& name = args.first();
    const QStringList rest = args.mid(1);
    const auto exactly = [&](qsizetype count) { return rest.size() == count; };
    // The two branches differ in type, so one is made a Command for the other to convert to.
    if (name == u"help" || name == u"--help" || name == u"-h")
        return exactly(0) ? Command(Help{}) : wrongCount(name);
    if (name == u"pair")
        return exactly(1) ? Command(Pair{rest.first()}) : wrongCount(QStringLiteral("pair CODE"));
    if (name == u"machines")
        return exactly(0) ? Command(Machines{}) : wrongCount(QStringLiteral("machines"));
    if (name == u"machine")
        return parseMachine(rest);
    if (name == u"folder")
        return exactly(1) ? Command(Folder{rest.first()}) : wrongCount(QStringLiteral("folder PATH"));
    if (name == u"printer") {
        if (!exactly(1))
            return wrongCount(QStringLiteral("printer NAME | printer --default"));
        return rest.first() == u"--default" ? Printer{std::nullopt} : Printer{rest.first()};
    }
    if (name == u"status") {
        // Past this test a remaining word can only be --json, so a non-empty rest stands for that
        // flag.
        if (exactly(0) || (exactly(1) && rest.first() == u"--json"))
            return Status{!rest.isEmpty()};
        return wrongCount(QStringLiteral("status [--json]"));
    }
    if (name == u"unpair")
        return exactly(0) ? Command(Unpair{}) : wrongCount(QStringLiteral("unpair"));
    if (name == u"quit")
        return exactly(0) ? Command(Quit{}) : wrongCount(QStringLiteral("quit"));
    return UsageError{QStringLiteral("unknown command \"%1\"").arg(name)};
}

} // namespace nv::core
