// The downloader's background pass stops once it finds nothing to do; a
// content added after the pass looked keeps it running.

#include <unistd.h>

#include <gtest/gtest.h>

#include "kwd_downloader.h"
#include "kwd_storage_fixture.h"
#include "test_servers.h"

class KWDWorkerTest : public KWDStorageTest
{
};

TEST_F(KWDWorkerTest, AContentAddedAfterTheIdleCheckStillDownloads)
{
    kwdtest::FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string bytes = kwdtest::PatternBytes(4096);
    const std::string sample = m_Dir / "sample";
    kwdtest::WriteFile(sample, bytes);
    const std::string checksum = kwdtest::Md5Sum(sample);

    // Starts the pass, which finds nothing and stops.
    KWDDownloader* downloader = new KWDDownloader(65536, 1, 5000, 5000, 3, 10, 1, "", "");
    usleep(500000);
    // The content starts the pass again; before its first look, the stop
    // of a pass that looked before the content came.
    ASSERT_EQ(0, downloader->downloadContent("late", server.Url("/ok/4096"), checksum, {}, {}, 1));
    downloader->stopMainWorker();
    int32_t state = RESOURCE_IN_QUEUE;
    for (int i = 0; i < 100 && state != RESOURCE_COMPLETED; ++i)
    {
        usleep(100000);
        state = downloader->getStateWith("late", checksum);
    }
    EXPECT_EQ(RESOURCE_COMPLETED, state);
    // The downloader lives as long as the process, as the extension's does.
}
