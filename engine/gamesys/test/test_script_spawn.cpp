// The factory, collectionfactory and collectionproxy modules driven from a
// game-object script in a packed scene.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "gamesys/components/comp_factory_load.h"
#include "module_scene.h"

using namespace modulescene;

namespace
{
    // Runs Lua snippets against the components of a loaded scene and checks what they leave
    // behind. Each test builds a ModuleScene inside RunInFrame, passes it snippets through Run,
    // and compares the error text Run returns with the strings the snippets handed to report,
    // which Results joins with commas. Some tests also look at the captured log or at the native
    // component itself. Loads finish on later frames, so their callbacks are awaited by stepping
    // the scene and gathering the reports of every frame. Steps within a test build on each other:
    // a prototype, collection or load set by one snippet is still in force for the next.
    struct ErrorCase
    {
        const char* m_Code;
        const char* m_Error;
    };

    // Searches for a fragment of the error, so a case need not spell out the whole message. A
    // snippet that runs without error returns an empty string and fails its case, and the
    // remaining cases still run.
    void ExpectErrors(ModuleScene& scene, const std::vector<ErrorCase>& cases)
    {
        for (const ErrorCase& c : cases)
        {
            const std::string error = scene.Run(c.m_Code);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << " gave: " << error;
        }
    }

    // Steps the scene at most 200 times and looks before each step, so a report already in the
    // text costs no frame. Everything reported on the way is kept, which lets callers also check
    // for other reports that came along. Running out of steps is not a failure here; the caller
    // has to check the text itself.
    void UpdateUntil(ModuleScene& scene, const char* report, std::string* seen)
    {
        for (int i = 0; i < 200 && seen->find(report) == std::string::npos; ++i)
        {
            scene.Update();
            *seen += scene.Results() + "; ";
        }
    }
}

// Spawned objects take the caller's transform unless given one; a number as
// scale scales all axes.
TEST(ScriptFactory, CreateTakesTheCallersTransform)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // Run gives back the error text, so an empty string means the snippet ran to its end. The
        // three calls cover no arguments at all, a scale given as a number, and a full position
        // with a scale per axis.
        ASSERT_EQ("", scene.Run(R"(
            local plain = factory.create("#coins")
            local scaled = factory.create("#coins", nil, nil, nil, 2)
            local placed = factory.create("#coins", vmath.vector3(1, 2, 0), nil, {}, vmath.vector3(4, 5, 6))
            report(tostring(plain ~= nil and scaled ~= nil and placed ~= nil and plain ~= scaled))
        )"));
        scene.Update();
        const std::string results = scene.Results();
        EXPECT_NE(std::string::npos, results.find("true")) << results;
        // Each coin reports x, y, then the x and z of its scale: the one placed at (1, 2, 0) with
        // scale (4, 5, 6) gives "1 2 4 6". The plain coin shows the caller's 10 20 and scale 3,
        // the scaled one keeps the position but has 2.
        EXPECT_NE(std::string::npos, results.find("10 20 3 3")) << results;
        EXPECT_NE(std::string::npos, results.find("10 20 2 2")) << results;
        EXPECT_NE(std::string::npos, results.find("1 2 4 6")) << results;
    });
}

// The ids table reads the same by hash and by string; properties tables
// are checked before anything is spawned.
TEST(ScriptFactory, CollectionCreate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        ASSERT_EQ("", scene.Run(R"(
            local ids = collectionfactory.create("#crates", vmath.vector3(100, 0, 0), nil, { [hash("/lid")] = {} }, 1)
            report(tostring(ids["/go"] ~= nil and ids[hash("/go")] == ids["/go"]))
            report(tostring(ids["/lid"] ~= nil and ids["/lid"] ~= ids["/go"]))
            report(tostring(ids["/nothing"]))
        )"));
        // The spawned objects start at once.
        const std::string results = scene.Results();
        // One entry per report call. An id the collection lacks reads as nil instead of raising.
        EXPECT_NE(std::string::npos, results.find("true, true, nil")) << results;
        EXPECT_NE(std::string::npos, results.find("100 0 1 1")) << results;
        // Objects keep their offset inside the collection: with the spawn point at x 100, a second
        // object reports y 5.
        EXPECT_NE(std::string::npos, results.find("100 5 1 1")) << results;

        // Keys of the properties table must be hashes, although the returned ids table also takes
        // strings. The last case addresses a collection factory through the factory module, which
        // checks the component's type.
        ExpectErrors(scene, {
            {"collectionfactory.create('#crates', nil, nil, 'x')", "expected table at argument #4 to collectionfactory.create"},
            {"local t = {} for i = 1, 33 do t[hash('/o' .. i)] = {} end collectionfactory.create('#crates', nil, nil, t)",
             "too many property tables at argument #4 to collectionfactory.create: 33 (max is 32)"},
            {"collectionfactory.create('#crates', nil, nil, { ['/go'] = {} })", "hash expected"},
            {"factory.create('#crates')", "type"},
        });
        // Thirty-two tables fit.
        EXPECT_EQ("", scene.Run("local t = {} for i = 1, 32 do t[hash('/o' .. i)] = {} end collectionfactory.create('#crates', nil, nil, t)"));
    });
}

// A load that is still running refuses a second one; the first reports
// through its callback; unload and status follow.
TEST(ScriptFactory, LoadUnloadAndStatus)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        CapturedLog log;
        // The second load is made in the same snippet, before any update can deliver the first.
        // pcall turns its error into a value that can be reported; the detailed reason goes to the
        // log.
        ASSERT_EQ("", scene.Run(R"(
            report(factory.get_status("#lazy") == factory.STATUS_UNLOADED and "unloaded" or "?")
            factory.load("#lazy", function(self, url, result) report("loaded " .. tostring(result)) end)
            local ok, err = pcall(factory.load, "#lazy", function() report("second") end)
            report(err)
        )"));
        std::string seen = scene.Results();
        // Position 0 requires the status to have been read as unloaded before the refusal.
        EXPECT_EQ(0u, seen.find("unloaded, Error loading factory resources")) << seen;
        EXPECT_NE(std::string::npos, log.Text().find("Trying to load factory prototype resource when already loading."));
        // These run before the first load's callback is awaited, and the complaint is about the
        // argument, not about a load in progress.
        ExpectErrors(scene, {{"factory.load('#lazy')", "Argument #2 is expected to be completion function."},
                             {"factory.load('#lazy', 1)", "Argument #2 is expected to be completion function."}});
        UpdateUntil(scene, "loaded true", &seen);
        EXPECT_NE(std::string::npos, seen.find("loaded true")) << seen;
        // Unloading takes effect at once: the status reads 2 before it and 0 after it within one
        // snippet.
        EXPECT_EQ("", scene.Run("report(factory.get_status('#lazy')) factory.unload('#lazy') report(factory.get_status('#lazy'))"));
        EXPECT_EQ("2, 0", scene.Results());
        ASSERT_EQ("", scene.Run("collectionfactory.load('#crates', function(self, url, result) report('crates ' .. tostring(result)) end)"));
        seen.clear();
        // Waits for the bare word, so a callback with a false result also ends the wait and then
        // fails the check below with its text shown.
        UpdateUntil(scene, "crates", &seen);
        EXPECT_NE(std::string::npos, seen.find("crates true")) << seen;
    });
}

// Refused calls come first, then the custom resource is followed through setting, repeating,
// resetting and switching, for the factory and then for the collection factory.
TEST(ScriptFactory, SetPrototype)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        ExpectErrors(scene, {
            {"factory.set_prototype('#coins', '/modules/gem.goc')",
             "Cannot set prototype to a factory that doesn't have dynamic prototype set: 'modules:/runner#coins'"},
            {"factory.set_prototype('#dynamic', '/modules/level.collectionc')",
             "Trying to set '/modules/level.collectionc' as prototype to 'modules:/runner#dynamic'. Only .goc resources are allowed"},
            {"collectionfactory.set_prototype('#dynamic_crates', '/modules/gem.goc')", "Only .collectionc resources are allowed"},
            {"collectionfactory.set_prototype('#crates', '/modules/level.collectionc')", "doesn't have dynamic prototype set"},
            {"factory.set_prototype('#dynamic', '/modules/missing.goc')", "/modules/missing.goc"},
        });
        // Null means the default prototype is in use. The cast is unchecked, so pass only ids of
        // factory or collection factory components.
        auto custom = [&](const char* id) {
            return ((dmGameSystem::FactoryLoadComponent*)scene.Component("/runner", id))->m_CustomResource;
        };
        // The failed attempt with the missing file has left no custom resource behind.
        EXPECT_EQ(nullptr, custom("dynamic"));
        ASSERT_EQ("", scene.Run("factory.set_prototype('#dynamic', '/modules/gem.goc') report(tostring(factory.create('#dynamic') ~= nil))"));
        void* gem = custom("dynamic");
        EXPECT_NE(nullptr, gem);
        // The same path keeps the custom resource.
        ASSERT_EQ("", scene.Run("factory.set_prototype('#dynamic', '/modules/gem.goc')"));
        EXPECT_EQ(gem, custom("dynamic"));
        scene.Update();
        // The spawned object's own report shows which prototype was really used.
        EXPECT_NE(std::string::npos, scene.Results().find("gem"));
        // No path, or the default's, returns to the default.
        ASSERT_EQ("", scene.Run("factory.set_prototype('#dynamic')"));
        EXPECT_EQ(nullptr, custom("dynamic"));
        // Sets the gem first because the field is already null here; otherwise the switch to the
        // default's path would prove nothing.
        ASSERT_EQ("", scene.Run("factory.set_prototype('#dynamic', '/modules/gem.goc') factory.set_prototype('#dynamic', '/modules/coin.goc')"));
        EXPECT_EQ(nullptr, custom("dynamic"));

        // The two collections differ in their ids: having "/ground" but no "/go" shows that the
        // new one was spawned.
        ASSERT_EQ("", scene.Run(R"(
            collectionfactory.set_prototype("#dynamic_crates", "/modules/level_two.collectionc")
            local ids = collectionfactory.create("#dynamic_crates")
            report(tostring(ids["/ground"] ~= nil and ids["/go"] == nil))
        )"));
        EXPECT_NE(nullptr, custom("dynamic_crates"));
        scene.Update();
        const std::string results = scene.Results();
        EXPECT_NE(std::string::npos, results.find("true")) << results;
        EXPECT_NE(std::string::npos, results.find("gem")) << results;
        ASSERT_EQ("", scene.Run("collectionfactory.set_prototype('#dynamic_crates', nil)"));
        EXPECT_EQ(nullptr, custom("dynamic_crates"));
    });
}

// A level switched through set_collection and loaded with a callback.
TEST(ScriptCollectionProxy, SetCollectionAndLoad)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        CapturedLog log;
        // A refusal here comes back as false and a code, not as an error. The last call leaves the
        // second level chosen for the load further down.
        ASSERT_EQ("", scene.Run(R"(
            local ok, result = collectionproxy.set_collection("#plain", "/modules/level_two.collectionc")
            report(tostring(ok) .. " " .. tostring(result == collectionproxy.RESULT_NOT_EXCLUDED))
            report(tostring(collectionproxy.set_collection("#level")))
            ok, result = collectionproxy.set_collection("#level", "/modules/level_two.collectionc")
            report(tostring(ok) .. " " .. tostring(result))
        )"));
        EXPECT_EQ("false true, true, true nil", scene.Results());
        EXPECT_NE(std::string::npos,
                  log.Text().find("Cannot set collection `/modules/level_two.collectionc` for a collectionproxy 'modules:/runner#plain' "
                                  "which isn't excluded"))
            << log.Text();
        // Unlike a proxy that isn't excluded, a wrong file type raises. The choice made earlier
        // survives it, as the gem seen after loading shows.
        ExpectErrors(scene, {
            {"collectionproxy.set_collection('#level', '/modules/gem.goc')",
             "Trying to set '/modules/gem.goc' as collection to 'modules:/runner#level'. Only .collectionc resources are allowed"},
            {"collectionproxy.load('#level', nil, 5)", "function expected"},
        });
        ASSERT_EQ("", scene.Run(R"(
            collectionproxy.load("#level", nil, function(self, id, message)
                if id == hash("proxy_ready") then report("ready") end
            end)
        )"));
        std::string seen;
        UpdateUntil(scene, "ready", &seen);
        EXPECT_NE(std::string::npos, seen.find("ready")) << seen;
        // The wait ends with the update that brings "ready", so the gem must have reported by
        // then.
        EXPECT_NE(std::string::npos, seen.find("gem")) << seen;
        EXPECT_EQ(std::string::npos, seen.find("init")) << seen; // not the default level's coin
        // Once the level is loaded, even going back to the default is refused, with code -2.
        ASSERT_EQ("", scene.Run("local ok, result = collectionproxy.set_collection('#level') report(tostring(ok) .. ' ' .. result)"));
        EXPECT_EQ("false -2", scene.Results());
    });
}

// The resources of the proxy's collection as hex digests, two lower-case
// digits per byte: 32-byte (SHA-256) and 20-byte (SHA-1) archives.
TEST(ScriptCollectionProxy, GetResources)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        const struct
        {
            const char* m_Pack;
            size_t      m_Digits;
        } packs[] = {{VK_GAMESYS_PACK, 64}, {VK_GAMESYS_PACK_SHA1, 40}};
        for (const auto& pack : packs)
        {
            ModuleScene scene(window, pack.m_Pack);
            // The count goes first, so the digests that follow can be checked against it.
            ASSERT_EQ("", scene.Run(R"(
                local resources = collectionproxy.get_resources("#level")
                report(#resources)
                for _, r in ipairs(resources) do report(r) end
            )"));
            const std::string results = scene.Results();
            const size_t comma = results.find(", ");
            // A count with no digests has no comma. Stopping here matters, since adding 2 to npos
            // would wrap round to 1.
            ASSERT_NE(std::string::npos, comma) << results;
            const int count = std::stoi(results.substr(0, comma));
            EXPECT_LT(0, count) << results;
            int digests = 0;
            // Walks the list between separators. For "2, aa, bb" it starts at 3, takes "aa", moves
            // to 7, takes "bb" up to the size 9, then stops at 11 with two digests. A trailing
            // separator would count as an empty digest and fail the length check.
            for (size_t at = comma + 2; at <= results.size(); ++digests)
            {
                size_t end = results.find(", ", at);
                end = end == std::string::npos ? results.size() : end;
                const std::string digest = results.substr(at, end - at);
                EXPECT_EQ(pack.m_Digits, digest.size()) << digest;
                EXPECT_EQ(std::string::npos, digest.find_first_not_of("0123456789abcdef")) << digest;
                at = end + 2;
            }
            EXPECT_EQ(count, digests) << results;
        }
        ModuleScene scene(window);
        // A missing object and a missing component give the same message.
        ExpectErrors(scene, {
            {"collectionproxy.get_resources('/nothing#level')", "Unable to find collection proxy component."},
            {"collectionproxy.get_resources('#nothing')", "Unable to find collection proxy component."},
        });
    });
}

// A load message that cannot be posted raises, and the script lets go of
// the callback.
TEST(ScriptCollectionProxy, RefusedLoadReleasesTheCallback)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // The table has weak keys, so it doesn't keep the callback alive, and it is global so that
        // the later snippet can count what is left in it.
        const std::string error = scene.Run(R"(
            held = setmetatable({}, { __mode = "k" })
            local callback = function() end
            held[callback] = true
            collectionproxy.load("nowhere:/runner#level", nil, callback)
        )");
        EXPECT_NE(std::string::npos, error.find("collectionproxy.load could not post load message")) << error;
        scene.Update();
        // The callback's local is gone with its snippet, so a reference still held by the module
        // would keep the entry and give 1.
        ASSERT_EQ("", scene.Run("collectgarbage() collectgarbage() local n = 0 for _ in pairs(held) do n = n + 1 end report(n)"));
        EXPECT_EQ("0", scene.Results());
    });
}
