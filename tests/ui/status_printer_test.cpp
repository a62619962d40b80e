// The status screen's printer rows with a real spooler: a paused label printer offers a resume, and
// the operator's press resumes the queue or says where to do it by hand.
#include "app_harness.h"
#include "spooler.h"

#include <QPushButton>

using namespace nv;
using test::cloud;

class StatusPrinter : public test::AppHarness {
protected:
    static void SetUpTestSuite() {
        AppHarness::SetUpTestSuite();
        test::spooler();
    }
};

TEST_F(StatusPrinter, ThePausedLabelPrinterIsResumedOnRequest) {
    struct Case {
        const char* queue;
        bool spoolerRefuses; // the spooler will not let this user turn the queue back on
    };
    for (const Case& c : {Case{"held", false}, Case{"locked", true}}) {
        SCOPED_TRACE(c.queue);
        auto& spooler = test::spooler();
        ASSERT_TRUE(spooler.addRawQueue(c.queue));
        ASSERT_TRUE(spooler.disable(c.queue));
        if (c.spoolerRefuses) {
            ASSERT_TRUE(spooler.refuseAcceptJobs(c.queue));
        }
        QTemporaryDir folder;
        const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
        seedPaired(machine, folder.path());
        save("printerName", QJsonValue(c.queue));
        cloud().settings({{"printsLabels", true}});
        start();
        ASSERT_TRUE(
            waitFor([&] { return shown("resume") != nullptr && !textOf("printer-state").isEmpty(); }));
        EXPECT_EQ(textOf("printer-state"), "Paused");
        EXPECT_EQ(shown<QPushButton>("resume")->text(), "Resume printer");
        EXPECT_EQ(shown("resume-error"), nullptr);
        if (!c.spoolerRefuses)
            screenshot("status-printer-paused-offer");

        click("resume");
        if (c.spoolerRefuses) {
            ASSERT_TRUE(waitFor([&] { return shown("resume-error") != nullptr; }));
            EXPECT_EQ(textOf("resume-error"), "Resume it in System Settings → Printers & Scanners.");
            EXPECT_EQ(shown<QPushButton>("resume")->text(), "Resume printer"); // offered again
            screenshot("status-printer-resume-failed");
        } else {
            ASSERT_TRUE(waitFor([&] { return textOf("printer-state") == "Ready"; }));
            EXPECT_EQ(shown("resume"), nullptr);
            EXPECT_EQ(spooler.printerAttribute(c.queue, "printer-state"), "idle");
        }
    }
}

// A label printer runs out of labels: its job completes, but the label is held. The printer row says
// so with the waiting label, and offers "Print waiting labels", which prints it again once the labels
// are loaded.
TEST_F(StatusPrinter, AHeldLabelIsShownAndPrintedAgainOnRequest) {
    auto& spooler = test::spooler();
    ASSERT_TRUE(spooler.setLabelQueue("roll", "+media-empty-error"));
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    const QString item = cloud().addOrder(machine, "Rose.pes").value("id").toString();
    cloud().addLabel(item, 100, 150);
    seedPaired(machine, folder.path());
    save("printerName", QJsonValue("roll"));
    cloud().settings({{"printsLabels", true}});
    start();
    const auto printed = [&] {
        for (const QJsonValue& label : cloud().state()["printedLabels"].toArray())
            if (label["itemId"].toString() == item)
                return true;
        return false;
    };

    // The program's clock moves on: the first sync prints the label, the recheck after it reads the job.
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(500);
        return shown("print-held") != nullptr;
    }));
    EXPECT_EQ(shown<QPushButton>("print-held")->text(), "Print waiting labels");
    // The printer monitor's next look shows the printer's reason.
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(1000);
        return textOf("printer-state") == "Out of labels · 1 label waiting";
    }));
    EXPECT_FALSE(printed());
    screenshot("status-printer-label-held");

    ASSERT_TRUE(spooler.setLabelQueue("roll", "-media-empty-error")); // labels loaded
    click("print-held");
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(500);
        return printed() && shown("print-held") == nullptr;
    }));
    int jobs = 0;
    for (const auto& job : spooler.jobs())
        jobs += job.queue == "roll" ? 1 : 0;
    EXPECT_EQ(jobs, 2);
}
