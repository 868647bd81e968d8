-- Records every downloader message and waits for conditions on them.
local check = require("host.check")

local M = {messages = {}}

function M.on_message(self, message_type, code, payload)
    M.messages[#M.messages + 1] = {type = message_type, code = code, payload = payload}
    print(string.format("KWD message %d/%d %s", message_type, code, check.describe(payload)))
end

-- The messages of a type (and code, when given), in arrival order.
function M.find(message_type, code)
    local found = {}
    for _, m in ipairs(M.messages) do
        if m.type == message_type and (code == nil or m.code == code) then
            found[#found + 1] = m
        end
    end
    return found
end

-- Index of the first matching message, or nil.
function M.first(message_type, code)
    for i, m in ipairs(M.messages) do
        if m.type == message_type and (code == nil or m.code == code) then
            return i
        end
    end
end

-- init with the test settings (the example's defaults, but for the
-- time-outs: a block of 4 MiB under sanitizers on a busy machine takes more
-- than the example's 5 s).
function M.init()
    KWDownloader.set_download_state_callback(M.on_message)
    KWDownloader.init(check.number("block_size", 4194304), check.number("period", 1), check.number("net_timeout", 60000),
        check.number("block_timeout", 60000), check.number("tries", 3), check.number("pause", 100),
        check.number("threads", 3), check.setting("user", ""), check.setting("password", ""))
end

return M
