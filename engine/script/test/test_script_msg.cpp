// msg.post from a script to a socket that the test host dispatches: typed
// records, table images, the size limit and the errors naming both ends.

#include "script_test_util.h"

#include "ddf/ddf.h"
#include "script/sys_ddf.h"

#include <string.h>

#include <string>
#include <vector>

namespace
{
    // A message type whose record is larger than a message may carry.
    dmDDF::Descriptor g_HugeDescriptor = {1, 0, "huge_message", 0, 4096, 0, 0, 0, 0, 0, 0};
    // Message types with decoders: one reads native pointers, one only values.
    dmDDF::Descriptor g_NativeDescriptor = {1, 0, "native_message", 0, 16, 0, 0, 0, 0, 0, 0};
    dmDDF::Descriptor g_DecodedDescriptor = {1, 0, "decoded_message", 0, 16, 0, 0, 0, 0, 0, 0};
    dmDDF::Descriptor* g_TestDescriptors[] = {&g_HugeDescriptor, &g_NativeDescriptor, &g_DecodedDescriptor};
    // This static object is built before main, so the three descriptors are handed over before
    // SetUpTestSuite calls RegisterAllTypes. The count must match the length of the array.
    dmDDF::InternalRegisterDescriptor g_RegisterTestDescriptors(g_TestDescriptors, 3);

    // Ignores the message and pushes the one value a decoder owes. Both decoded types share it, so
    // they differ only in how they are registered.
    dmScript::Result DecodeAsNil(lua_State* L, const dmDDF::Descriptor*, const char*)
    {
        lua_pushnil(L);
        return dmScript::RESULT_OK;
    }

    // A copy of one message that owns its payload, so tests can examine it after dispatching has
    // ended.
    struct Received
    {
        dmMessage::URL    m_Sender;
        dmMessage::URL    m_Receiver;
        HashValue64       m_Id;
        uintptr_t         m_Descriptor;
        std::vector<char> m_Data;
    };

    void Collect(dmMessage::Message* message, void* user_ptr)
    {
        std::vector<Received>* received = (std::vector<Received>*)user_ptr;
        Received r;
        r.m_Sender = message->m_Sender;
        r.m_Receiver = message->m_Receiver;
        r.m_Id = message->m_Id;
        r.m_Descriptor = message->m_Descriptor;
        // The payload follows the message header in memory and is copied by its stated size. An
        // empty message gives an empty vector.
        r.m_Data.assign((const char*)message->m_Data, (const char*)message->m_Data + message->m_DataSize);
        received->push_back(r);
    }

    bool SameURL(const dmMessage::URL& a, const dmMessage::URL& b)
    {
        return a.m_Socket == b.m_Socket && a.m_Path == b.m_Path && a.m_Fragment == b.m_Fragment;
    }
}

class MsgTest : public ScriptTest
{
protected:
    // Reverse hashing records the text behind each hash while it is on. It has to be on before the
    // tests hash their names, since error messages and URLs print those names rather than numbers.
    static void SetUpTestSuite()
    {
        dmDDF::RegisterAllTypes();
        dmHashEnableReverseHash(true);
    }

    static void TearDownTestSuite()
    {
        dmHashEnableReverseHash(false);
    }

    // The order matters: the base creates the Lua state, then the socket is opened, and the
    // instance is made current last. Posts take their sender, and short receivers such as '#',
    // from the current instance.
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::NewSocket("test_host", &m_Socket));
        m_Instance = dmScriptTest::NewTestInstance(L, "/sender");
        dmScript::SetInstance(L);
    }

    void TearDown() override
    {
        // Setting nil as the instance drops the last use of it, and the full collection then frees
        // it while the socket and the Lua state still exist.
        lua_pushnil(L);
        dmScript::SetInstance(L);
        lua_gc(L, LUA_GCCOLLECT, 0);
        dmMessage::DeleteSocket(m_Socket);
        ScriptTest::TearDown();
    }

    // Empties the socket and returns what was waiting, in order of posting. A second call sees
    // only messages posted since the first.
    std::vector<Received> Dispatch()
    {
        std::vector<Received> received;
        dmMessage::Dispatch(m_Socket, Collect, &received);
        return received;
    }

    dmMessage::HSocket           m_Socket;
    dmScriptTest::TestInstance* m_Instance;
};

TEST_F(MsgTest, TableMessageReachesTheHost)
{
    ASSERT_EQ("", Run("msg.post('test_host:/receiver#comp', 'my_message', {a = 1, list = {'x', 'y'}, v = vmath.vector3(1, 2, 3)})"));
    std::vector<Received> received = Dispatch();
    ASSERT_EQ(1u, received.size());
    const Received& r = received[0];
    EXPECT_TRUE(SameURL(m_Instance->m_URL, r.m_Sender));
    EXPECT_EQ(m_Socket, r.m_Receiver.m_Socket);
    EXPECT_EQ(dmHashString64("/receiver"), r.m_Receiver.m_Path);
    EXPECT_EQ(dmHashString64("comp"), r.m_Receiver.m_Fragment);
    EXPECT_EQ(dmHashString64("my_message"), r.m_Id);
    // A descriptor of 0 marks a payload that is a table image and not a typed record.
    EXPECT_EQ(0u, r.m_Descriptor);

    // The receiving side reads the payload back with the table reader.
    ASSERT_GE(r.m_Data.size(), 8u);
    EXPECT_EQ(0, memcmp(r.m_Data.data(), "HDTB", 4));
    // The vector of char promises no particular alignment, so the image is copied to storage
    // aligned to 16 bytes before it is read. 2048 bytes is the message limit, so any payload fits.
    alignas(16) char payload[2048];
    memcpy(payload, r.m_Data.data(), r.m_Data.size());
    dmScript::PushTable(L, payload, (uint32_t)r.m_Data.size());
    lua_setglobal(L, "received");
    EXPECT_EQ("1 x y 2", Eval("return string.format('%d %s %s %g', received.a, received.list[1], received.list[2], received.v.y)"));

    // No table, no payload; a hash as id; a URL value as receiver.
    ASSERT_EQ("", Run("msg.post(msg.url('test_host:/r'), hash('ping'))"));
    received = Dispatch();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(dmHashString64("ping"), received[0].m_Id);
    EXPECT_TRUE(received[0].m_Data.empty());
}

TEST_F(MsgTest, TypedMessageIsARecord)
{
    ASSERT_EQ("", Run("msg.post('test_host:', 'exit', {code = 7})"));
    ASSERT_EQ("", Run("msg.post('test_host:', 'reboot')"));
    std::vector<Received> received = Dispatch();
    ASSERT_EQ(2u, received.size());
    // The id 'exit' matches a registered message type, so the payload is that type's struct and
    // the descriptor's address travels with it. This lets the receiver read m_Code directly.
    EXPECT_EQ((uintptr_t)dmSystemDDF::Exit::m_DDFDescriptor, received[0].m_Descriptor);
    ASSERT_EQ(sizeof(dmSystemDDF::Exit), received[0].m_Data.size());
    EXPECT_EQ(7, ((const dmSystemDDF::Exit*)received[0].m_Data.data())->m_Code);
    // Without a table the record is built from an empty one.
    EXPECT_EQ((uintptr_t)dmSystemDDF::Reboot::m_DDFDescriptor, received[1].m_Descriptor);
    EXPECT_LE(sizeof(dmSystemDDF::Reboot), received[1].m_Data.size());
}

TEST_F(MsgTest, PostErrors)
{
    // The second huge_message row passes a string in place of a table and still expects the size
    // error, so the size is checked before the third argument.
    struct { const char* m_Code; const char* m_Error; } cases[] = {
        {"msg.post('test_host:', 'huge_message', {x = 1})", "The message is too large to be sent (4096 bytes, max is 2048)."},
        {"msg.post('test_host:', 'huge_message', 'not a table')", "The message is too large to be sent (4096 bytes, max is 2048)."},
        {"msg.post('test_host:', 'exit', 5)", "bad argument #3"},
        {"msg.post('test_host:', 'exit', {code = 'x'})", ""},
        {"msg.post('test_host:', 'big', {string.rep('x', 2040)})", "too small for table"},
        {"msg.post('test_host:', 'f', {f = print})", "unsupported value type in table: function"},
        {"msg.post('nosuch:/a#b', 'ping')",
         "Could not find socket 'nosuch' when sending message 'ping' from 'test_socket:/sender#script' to 'nosuch:/a#b'."},
        {"msg.post('#', 'ping')", "Could not find socket 'test_socket' when sending message 'ping'"},
    };
    for (auto& c : cases)
    {
        std::string error = Run(c.m_Code);
        EXPECT_NE("", error) << c.m_Code;
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << "\n" << error;
    }
    // None of the refused posts may have put a message in the socket, not even a partly written
    // one.
    EXPECT_TRUE(Dispatch().empty());

    // The largest table image that fits is posted.
    ASSERT_EQ("", Run("msg.post('test_host:', 'big', {string.rep('x', 2048 - 8 - 4 - 6 - 4)})"));
    std::vector<Received> received = Dispatch();
    // The string is 2048 - 8 - 4 - 6 - 4 = 2026 characters long, and the other 22 bytes belong to
    // the image around it. That fills the limit of 2048 exactly, while the 2040 characters in the
    // table above did not fit.
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(2048u, received[0].m_Data.size());
}

TEST_F(MsgTest, MessagesOfNativeDataAreNotPostedFromScripts)
{
    // The third argument marks the type as holding native data, and this flag alone blocks
    // posting. The other type has the same decoder without the flag and is posted normally below.
    dmScript::RegisterDDFDecoder(&g_NativeDescriptor, DecodeAsNil, true);
    dmScript::RegisterDDFDecoder(&g_DecodedDescriptor, DecodeAsNil);
    // The id is given once as a string and once as a hash, with and without a table, so neither
    // form gets around the refusal.
    for (const char* code : {"msg.post('test_host:', 'native_message')", "msg.post('test_host:', hash('native_message'), {})"})
        EXPECT_NE(std::string::npos, Run(code).find("Messages of type 'native_message' carry native data and cannot be posted from a script."))
            << code;
    EXPECT_TRUE(Dispatch().empty());
    ASSERT_EQ("", Run("msg.post('test_host:', 'decoded_message')"));
    EXPECT_EQ(1u, Dispatch().size());
}

TEST_F(MsgTest, TextFormOfSocketsAndUnknownHashes)
{
    EXPECT_EQ("url: [test_host:/a#b]", Eval("return tostring(msg.url('test_host:/a#b'))"));
    // The path is hashed while reverse hashing is off, so its text is not recorded and the URL has
    // to print a number instead.
    dmHashEnableReverseHash(false);
    dmMessage::URL url = {0, 0, dmHashString64("/never_seen_path"), 0};
    url.m_Socket = m_Socket;
    char text[512];
    dmScript::UrlToString(&url, text, sizeof(text));
    // Turned on again because the other tests in the suite rely on it.
    dmHashEnableReverseHash(true);
    // The unknown path appears as its decimal hash in angle brackets. The fragment is 0, so no '#'
    // part follows.
    EXPECT_EQ(std::string("test_host:<unknown:") + std::to_string((unsigned long long)url.m_Path) + ">", text);
}
