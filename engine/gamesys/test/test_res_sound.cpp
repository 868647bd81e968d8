// Sound data resources: kinds recognised from their first bytes, streamed
// reads through the chunk cache, chunk requests in flight, hot reload.
#include "sound_scene.h"

#include "gamesys/resources/res_sound_data.h"
#include "sound/sound.h"

using namespace soundscene;
using namespace soundtest;

namespace
{
    // Builds 40 zeroed bytes that look like the start of an Ogg stream: "OggS" at 0, the segment
    // count 1 at byte 26 and the codec name at 'at'. With one segment the payload starts at byte
    // 28, where Opus puts its name; Vorbis has a packet type byte first, hence 29. The copy is
    // unchecked, so 'at' plus the name's length must stay within 40.
    std::vector<uint8_t> OggHeader(const char* codec, int at)
    {
        std::vector<uint8_t> bytes(40, 0);
        memcpy(bytes.data(), "OggS", 4);
        bytes[26] = 1;
        memcpy(bytes.data() + at, codec, strlen(codec));
        return bytes;
    }

    TEST(SoundDataType, RecognisedFromTheFirstBytes)
    {
        std::vector<uint8_t> vorbis = OggHeader("vorbis", 29);
        std::vector<uint8_t> opus = OggHeader("Opus", 28);
        // Differs from the accepted Vorbis header in the segment count alone, so that byte must be
        // what gets it refused.
        std::vector<uint8_t> two_segments = vorbis;
        two_segments[26] = 2;
        std::vector<uint8_t> other = OggHeader("theora", 29);
        std::vector<uint8_t> wav(44, 0);
        memcpy(wav.data(), "RIFF", 4);
        memcpy(wav.data() + 8, "WAVE", 4);
        // The size is passed apart from the buffer, so a row can cut the data short: "vorbis" at
        // 29 ends at byte 35, and a size of 34 hides its last letter. The type in rows that are
        // not known is a filler and is not compared.
        struct Case { const char* name; std::vector<uint8_t> bytes; uint32_t size; bool known; dmSound::SoundDataType type; } cases[] = {
            {"vorbis", vorbis, 40, true, dmSound::SOUND_DATA_TYPE_OGG_VORBIS},
            {"opus", opus, 40, true, dmSound::SOUND_DATA_TYPE_OPUS},
            {"34 bytes of Ogg", vorbis, 34, false, dmSound::SOUND_DATA_TYPE_WAV},
            {"two segments", two_segments, 40, false, dmSound::SOUND_DATA_TYPE_WAV},
            {"other codec", other, 40, false, dmSound::SOUND_DATA_TYPE_WAV},
            {"wav", wav, 44, true, dmSound::SOUND_DATA_TYPE_WAV},
            {"two bytes", wav, 2, false, dmSound::SOUND_DATA_TYPE_WAV},
        };
        for (const Case& c : cases)
        {
            // Starts from a value that matches no row, so a call that returns true without writing
            // the type fails the comparison below.
            dmSound::SoundDataType type = (dmSound::SoundDataType)99;
            EXPECT_EQ(c.known, dmGameSystem::TryToGetTypeFromBuffer(c.bytes.data(), c.size, &type)) << c.name;
            if (c.known)
                EXPECT_EQ(c.type, type) << c.name;
        }
    }

    class StreamedSoundTest : public SoundScene
    {
    protected:
        // A fatal failure in the base SetUp merely returns from that function, so it is checked
        // here before m_Factory is used.
        void SetUp() override
        {
            SoundScene::SetUp();
            if (HasFatalFailure())
                return;
            HResourceType type = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(m_Factory, "oggc", &type));
            // The setting belongs to the resource type, so it has to be in place before Load. The
            // tests below count their chunk boundaries in these 16384 bytes.
            ResourceTypeSetStreaming(type, 16384);
        }

        // Returns null after a failed load, because EXPECT does not stop the test. A record that
        // was loaded holds a reference which the test releases itself.
        dmGameSystem::SoundDataResource* Load()
        {
            dmGameSystem::SoundDataResource* record = 0;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/sounds/alarm.oggc", (void**)&record));
            return record;
        }

        // Returns the number of bytes delivered and compares them with the file at the same
        // offset. A short or empty read is no failure here: callers judge the count, and pass
        // 'result' when they need the reason as well.
        uint32_t Read(dmGameSystem::SoundDataResource* record, uint32_t offset, uint32_t size, dmSound::Result* result = 0)
        {
            std::vector<uint8_t> out(size);
            uint32_t read = 0;
            dmSound::Result r = dmGameSystem::SoundDataReadCallback(record, offset, size, out.data(), &read);
            if (result)
                *result = r;
            if (read)
                EXPECT_EQ(0, memcmp(out.data(), m_File.data() + offset, read)) << offset;
            return read;
        }

        std::vector<uint8_t> m_File = ReadBytes("/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga");
    };

    TEST_F(StreamedSoundTest, ReadsCrossChunksAndRequestTheNextChunkOnce)
    {
        dmGameSystem::SoundDataResource* record = Load();
        ASSERT_TRUE(record);
        EXPECT_EQ((uint32_t)m_File.size(), record->m_FileSize);
        // A read served from chunk 0 also asks for the chunk after it, which is why a request is
        // in flight although all 100 bytes were there.
        EXPECT_EQ(100u, Read(record, 0, 100));
        EXPECT_TRUE(record->m_RequestInFlight); // chunk 16384
        EXPECT_EQ(0u, Read(record, 16384, 100)); // not there yet; asks for nothing more
        // The completion runs inside this update; until then the flag stays set and offset 16384
        // reads as empty.
        JobSystemUpdate(m_Jobs, 0);
        EXPECT_FALSE(record->m_RequestInFlight);
        // 384 bytes from chunk 0 and 616 from chunk 16384; the chunk it ends in is cached.
        EXPECT_EQ(1000u, Read(record, 16000, 1000));
        EXPECT_FALSE(record->m_RequestInFlight);
        // The read before this one began in chunk 0 and left chunk 32768 unrequested. This one
        // lies wholly in chunk 16384 and sets the flag.
        EXPECT_EQ(100u, Read(record, 16384 + 100, 100));
        EXPECT_TRUE(record->m_RequestInFlight); // chunk 32768
        JobSystemUpdate(m_Jobs, 0);
        dmSound::Result r;
        // The offset equals the file size, one past the last byte. A count of 0 could also mean a
        // chunk still on its way, as at 16384 above, so the result is checked too.
        EXPECT_EQ(0u, Read(record, (uint32_t)m_File.size(), 10, &r));
        EXPECT_EQ(dmSound::RESULT_NO_DATA, r);
        dmResource::Release(m_Factory, record);
    }

    TEST_F(StreamedSoundTest, DestroyingWhileAChunkIsInFlightKeepsTheRecordForTheCompletion)
    {
        dmGameSystem::SoundDataResource* first = Load();
        Read(first, 0, 100);
        ASSERT_TRUE(first->m_RequestInFlight);
        // From here on 'first' must not be read through; the request it started is still pending.
        dmResource::Release(m_Factory, first);
        // The same path loaded again: the completion finds a resource and
        // arrives with the destroyed record.
        dmGameSystem::SoundDataResource* second = Load();
        Read(second, 0, 100);
        // Two updates give the requests of both the destroyed record and the new one time to
        // complete before the flag is checked.
        JobSystemUpdate(m_Jobs, 0);
        JobSystemUpdate(m_Jobs, 0);
        EXPECT_FALSE(second->m_RequestInFlight);
        // Offset 16484 lies in the second chunk, so this asks for the third and leaves a request
        // pending across the release.
        Read(second, 16384 + 100, 100);
        dmResource::Release(m_Factory, second);
        // This request finds no resource: the type's teardown frees the record.
        JobSystemUpdate(m_Jobs, 0);
    }

    TEST_F(StreamedSoundTest, AStreamedSoundPlaysToTheEndAsInMemory)
    {
        dmGameSystem::SoundDataResource* record = Load();
        dmSound::HSoundInstance instance = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(dmGameSystem::ResSoundDataGetSoundData(record), &instance));
        dmSound::Play(instance);
        // The bound keeps a stream that never finishes from hanging the test; the check after the
        // loop then fails. The job update in the loop is what delivers the chunks, so playback
        // depends on it.
        for (int i = 0; i < 2000 && dmSound::IsPlaying(instance); ++i)
        {
            dmSound::Update();
            JobSystemUpdate(m_Jobs, 0);
        }
        EXPECT_FALSE(dmSound::IsPlaying(instance));
        dmSound::DeleteSoundInstance(instance);
        // The capture is copied and then cleared, so that the second playback is recorded alone
        // and the two can be compared.
        std::vector<int16_t> streamed = GetCapture().m_Samples;
        GetCapture().m_Samples.clear();

        std::vector<uint8_t> bytes = m_File;
        dmSound::HSoundData memory = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundData(bytes.data(), (uint32_t)bytes.size(),
                                                            dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &memory, 1));
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(memory, &instance));
        dmSound::Play(instance);
        UpdateUntilSilent();
        dmSound::DeleteSoundInstance(instance);
        dmSound::DeleteSoundData(memory);
        // A chunk arrives one update after it is asked for: the sound is as
        // long, give or take the updates it waited.
        EXPECT_NEAR((double)LoudSpan(Channel(GetCapture().m_Samples, 0)), (double)LoudSpan(Channel(streamed, 0)), 8 * 1024.0);
        EXPECT_NEAR(Peak(Channel(GetCapture().m_Samples, 0)), Peak(Channel(streamed, 0)), 64.0f);
        dmResource::Release(m_Factory, record);
    }

    TEST_F(StreamedSoundTest, HotReloadOfAPartlyLoadedFileStaysStreamedAndWhole)
    {
        dmGameSystem::SoundDataResource* record = Load();
        // Kept for comparing the handle. The reload changes the sound data inside the same record,
        // so 'record' itself stays usable.
        dmSound::HSoundData before = record->m_SoundData;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/sounds/alarm.oggc", 0));
        EXPECT_NE(before, record->m_SoundData);
        EXPECT_TRUE(dmSound::IsSoundDataStreaming(record->m_SoundData));
        EXPECT_EQ(100u, Read(record, 0, 100));
        JobSystemUpdate(m_Jobs, 0);
        // Offset 20000 lies in the chunk from 16384 to 32767, which the read at 0 asked for and
        // the update above delivered. Without that update the read would find nothing.
        EXPECT_EQ(100u, Read(record, 20000, 100));
        JobSystemUpdate(m_Jobs, 0);
        dmResource::Release(m_Factory, record);
    }

    // Uses the base fixture, which skips the streaming setup of StreamedSoundTest. The size is
    // compared with the source .ogg file to show that the whole file is held.
    TEST_F(SoundScene, HotReloadOfAWholeFileGivesInMemoryData)
    {
        dmGameSystem::SoundDataResource* record = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/sounds/sine440.oggc", (void**)&record));
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/sounds/sine440.oggc", 0));
        EXPECT_FALSE(dmSound::IsSoundDataStreaming(record->m_SoundData));
        EXPECT_EQ(ReadBytes(std::string(VK_GAMESYS_CONTENT) + "/sounds/sine440.ogg").size(),
                  dmSound::GetSoundDataSize(record->m_SoundData));
        dmResource::Release(m_Factory, record);
    }
}
