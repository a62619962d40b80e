// A private spooler for the screens that list or print on printers: started once per test program,
// before the print worker's first spooler call.
#pragma once

#include "cups_scheduler.h"
#include "printing/handlers.h"

#include <gtest/gtest.h>

#include <memory>

namespace nv::test {

// Queues "labels" (the default) and "office"; both complete their jobs at once.
inline CupsScheduler& spooler() {
    static std::unique_ptr<CupsScheduler> scheduler = [] {
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        auto s = std::make_unique<CupsScheduler>();
        const bool up =
            s->start() && s->addRawQueue("labels") && s->addRawQueue("office") && s->setDefault("labels");
        EXPECT_TRUE(up) << s->lastError().toStdString();
        EXPECT_TRUE(printing::init().ok());
        return s;
    }();
    return *scheduler;
}

} // namespace nv::test
