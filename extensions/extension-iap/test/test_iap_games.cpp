// In-app purchases end to end: test games run by the program against the
// store stand-in, with the store's file and the receipt in a fresh
// Documents folder per run.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "extension_test_host.h"

namespace
{
    // The search restarts one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    int Count(const std::string& text, const std::string& needle)
    {
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

    // Gives each test its own folder holding a copy of the receipt, the scenario file and the
    // store's transactions, so that no purchase leaks from one test into the next.
    class IAPGames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Dir = MakeTempFolder("iap_games");
            m_Receipt = m_Dir + "/receipt.bin";
            // A failed copy stops the test here, because ASSERT in SetUp keeps the test body from
            // running.
            ASSERT_EQ(0, system(("cp " + std::string(VK_TEST_DATA_DIR) + "/receipt.bin " + m_Receipt).c_str()));
        }

        void TearDown() override
        {
            EXPECT_EQ(0, system(("rm -rf " + m_Dir).c_str()));
        }

        // Writes the scenario, points the game at it through the environment and settings, and
        // runs the game to its end. The storekit text is pasted into the storekit object right
        // after the outcomes, so it must be empty or start with a comma, as in the reboot test.
        extension_test::GameRun Run(const char* game, const std::string& storekit, bool auto_finish = true)
        {
            std::string scenario = m_Dir + "/scenario.json";
            FILE* file = fopen(scenario.c_str(), "wb");
            // The coins product has no title on purpose: ShopWithAutoFinish expects the warning
            // about it. The two outcomes apply to product identifiers that are not in the product
            // list.
            fprintf(file, "{\"bundle\": {\"identifier\": \"com.quarrytide.shop\", \"receipt_file\": \"%s\"},\n"
                          " \"storekit\": {\"transactions_file\": \"%s/transactions\", \"storefront\": \"SWE\",\n"
                          "  \"products\": [{\"id\": \"gems\", \"title\": \"Gems\", \"description\": \"A pile of gems\", \"price\": 0.99},\n"
                          "               {\"id\": \"coins\", \"description\": \"Coins\", \"price\": 1.99, \"locale\": \"de_DE@currency=EUR\"}],\n"
                          "  \"outcomes\": {\"cancel_me\": \"cancelled\", \"ask_parent\": \"deferred\"}%s}}\n",
                    m_Receipt.c_str(), m_Dir.c_str(), storekit.c_str());
            fclose(file);
            extension_test::GameOptions options;
            options.m_Environment["VK_STANDIN_SCENARIO"] = scenario;
            options.m_Environment["XDG_DOCUMENTS_DIR"] = m_Dir;
            options.m_Settings["receipt"] = m_Receipt;
            std::string game_dir = std::string(VK_TEST_GAMES) + "/" + game;
            options.m_Settings["project"] = game_dir + "/game.projectc";
            if (!auto_finish)
                options.m_Arguments.push_back("--config=iap.auto_finish_transactions=0");
            extension_test::GameRun run = extension_test::RunGame(game_dir, options);
            // The game's output is printed only for a failed run, where it is needed to find the
            // cause.
            if (run.m_ExitCode != 0)
                printf("%s\n", run.m_Output.c_str());
            return run;
        }

        std::string m_Dir, m_Receipt;
    };
}

// Auto-finish stays on, so a call to iap.finish must give the ignored warning and nothing else.
// Counting exactly one of each line also catches a warning logged twice.
TEST_F(IAPGames, ShopWithAutoFinish)
{
    extension_test::GameRun run = Run("shop", "");
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_EQ(1, Count(run.m_Output, "TEST PASSED"));
    EXPECT_EQ(1, Count(run.m_Output, "WARNING:IAPEXT: Calling iap.finish when autofinish transactions is enabled. Ignored."));
    EXPECT_EQ(1, Count(run.m_Output, "WARNING:IAPEXT: Product coins has no localizedTitle"));
    EXPECT_EQ(1, Count(run.m_Output, "WARNING:IAPEXT: SKProductsRequest failed: Cannot connect to the store"));
}

TEST_F(IAPGames, FinishWithoutAutoFinish)
{
    extension_test::GameRun run = Run("manual", "", false);
    EXPECT_EQ(0, run.m_ExitCode);
    // Only output after the marker is searched, so errors logged earlier in the run do not change
    // the counts.
    std::string after = run.m_Output.substr(run.m_Output.find("FINISH CHECKS"));
    EXPECT_EQ(1, Count(after, "ERROR:IAPEXT: Transaction error. Invalid transaction state for transaction finish (must be iap.TRANS_STATE_PURCHASED)."));
    EXPECT_EQ(1, Count(after, "ERROR:IAPEXT: Transaction error. Invalid transaction data for transaction finish, does not contain 'trans_ident' key."));
    // the unknown identifier, and the purchase finished once already
    EXPECT_EQ(2, Count(after, "ERROR:IAPEXT: Transaction error. Invalid trans_ident value for transaction finish."));
}

// Delays the payment by 400 ms through the extra scenario text, so the purchase is still under way
// when the game reboots. The game itself judges the later delivery and prints TEST PASSED; the
// last check makes sure the first engine did not get the purchase.
TEST_F(IAPGames, RebootMidPurchaseBringsThePurchaseBack)
{
    extension_test::GameRun run = Run("reboot", ", \"payment_delay_ms\": 400");
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_EQ(1, Count(run.m_Output, "TEST PASSED"));
    // the purchasing state may reach the first engine, never the purchase
    EXPECT_EQ(0, Count(run.m_Output, "DELIVERED IN BOOT 1: gems:1")) << run.m_Output;
}
