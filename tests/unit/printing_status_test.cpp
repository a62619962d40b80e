/*
 * Checks how what the spooler reports about a printer is reduced to a single state. Raw reason
 * text is split into a list, each reason can be tested for meaning that the printer is out of
 * reach, and the list is weighed together with the state number and the accepting flag. The tests
 * are tables of plain values with no shared state, and the last check runs the parser's output
 * through the classifier.
 */
#include "printing/status.h"

#include <gtest/gtest.h>

using nv::printing::PrinterState;
using namespace nv::printing::status;

namespace {

struct ClassifyCase {
    const char* what;
    int state;
    QStringList reasons;
    bool accepting;
    PrinterState expected;
};

// The rows fix an order of precedence. Rejecting jobs or a paused reason beats an error, an error
// beats an offline reason wherever it stands in the list, and the state number decides last. So
// state 0 with "door-open-error" is Error, not Unknown, while "offline-error" counts as offline
// despite its ending.
TEST(PrintingStatus, ClassifiesSpoolerAttributes) {
    const ClassifyCase cases[] = {
        {"idle", 3, {}, true, PrinterState::Ready},
        {"processing", 4, {}, true, PrinterState::Printing},
        {"stopped without reasons", 5, {}, true, PrinterState::Paused},
        {"processing but rejecting", 4, {}, false, PrinterState::Paused},
        {"idle but rejecting with an error", 3, {"media-empty-error"}, false, PrinterState::Paused},
        {"paused reason", 3, {"media-empty-error", "paused"}, true, PrinterState::Paused},
        {"paused with a suffix", 3, {"paused-report"}, true, PrinterState::Paused},
        {"offline report", 3, {"offline-report"}, true, PrinterState::Offline},
        {"error after offline wins", 3, {"offline-report", "media-jam-error"}, true, PrinterState::Error},
        {"error before offline wins", 3, {"media-jam-error", "offline-report"}, true, PrinterState::Error},
        {"offline error is offline", 3, {"offline-error"}, true, PrinterState::Offline},
        {"timed out", 4, {"timed-out-warning"}, true, PrinterState::Offline},
        {"connecting", 4, {"connecting-to-device"}, true, PrinterState::Offline},
        {"warning leaves idle", 3, {"toner-low-warning"}, true, PrinterState::Ready},
        {"report leaves processing", 4, {"cover-open-report"}, true, PrinterState::Printing},
        {"bare reason leaves idle", 3, {"cover-open"}, true, PrinterState::Ready},
        {"no state, no reasons", 0, {}, true, PrinterState::Unknown},
        {"unknown state value", 7, {}, true, PrinterState::Unknown},
        {"no state with an error", 0, {"door-open-error"}, true, PrinterState::Error},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyCups(c.state, c.reasons, c.accepting), c.expected) << c.what;
}

// After one severity suffix is removed, "offline" may be followed by more words, but "timed-out"
// must match whole: "offline-something-warning" passes and "timed-out-later" does not.
// "media-offline" fails because the word has to come first.
TEST(PrintingStatus, OfflineReasonsIgnoreOneSuffix) {
    const std::pair<const char*, bool> cases[] = {
        {"offline", true},
        {"offline-report", true},
        {"offline-error", true},
        {"offline-something-warning", true},
        {"timed-out", true},
        {"timed-out-error", true},
        {"connecting-to-device-report", true},
        {"timed-out-later", false},
        {"media-offline", false},
        {"paused", false},
        // Only one suffix comes off, so this base is "timed-out-error", not "timed-out".
        {"timed-out-error-report", false},
    };
    for (const auto& [reason, offline] : cases)
        EXPECT_EQ(isOfflineReason(QString::fromLatin1(reason)), offline) << reason;
}

// Entries are split at commas and trimmed, and empty ones and "none" are dropped. Order and
// duplicates are kept, and the match on "none" is case-sensitive, so "None" survives as a reason.
TEST(PrintingStatus, ParsesReasonLists) {
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {"none", {}},
        {" none , ,", {}},
        {"media-empty-error , none ,  paused", {"media-empty-error", "paused"}},
        {"offline-report", {"offline-report"}},
        {"b,a,b", {"b", "a", "b"}},
        {"None", {"None"}},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(parseCupsReasons(QString::fromLatin1(raw)), expected) << raw;
    // "paused" is recognised only if the two spaces before it were trimmed; it then outranks the
    // media error.
    EXPECT_EQ(classifyCups(3, parseCupsReasons("media-empty-error , none ,  paused"), true),
              PrinterState::Paused);
}

} // namespace
