-- The services demo's analytics and consent: starts the analytics
-- platform, shows the consent banner (the player presses "reject all",
-- then changes their mind in the settings and presses "allow all"), and
-- logs the shop's actions as analytics events.
local M = {}

local analytics = insight.analytics

-- Logs the event and shows what reached the platform (its stand-in's record).
function M.event(name, params)
    analytics.log_table(name, params or {})
    for _, line in ipairs(standin.insight_calls()) do
        if line:find("^event ") then print("services: analytics " .. line) end
    end
end

local function press(button, self, done)
    print("services: consent banner: " .. button)
    if button == "allow all" then consenthub.allow_all() else consenthub.reject_all() end
    analytics.set_consent(button == "allow all")
    local status = consenthub.get_consent_status("C0004")
    print("services: targeting cookies " .. (status == consenthub.CONSENT_ACCEPTED and "accepted" or "rejected"))
    if done then done(self) end
end

local function consent(self, done)
    consenthub.set_callback_handler(function(self, id, data)
        if id == consenthub.INITIALIZE_SUCCESS then
            print(string.format("services: consent banner for %s/%s", tostring(data.country), tostring(data.state)))
            press("reject all", self)
            press("allow all", self, done)
        else
            print("services: consent unavailable: " .. tostring(data.error))
            done(self)
        end
    end)
    consenthub.initialize()
end

-- A step of the demo: done(self) once the consent banner is answered.
function M.start(self, done)
    insight.set_callback(function(self, type, data)
        if type == insight.MSG_INITIALIZED then
            print("services: analytics started")
            insight.get_installation_id()
        elseif type == insight.MSG_INSTALLATION_ID then
            print("services: analytics installation " .. data.id)
            analytics.set_default_event_parameters({store = "demo"})
            consent(self, done)
        else
            print("services: analytics error: " .. tostring(data.error))
            consent(self, done)
        end
    end)
    insight.initialize({app_id = "1:quarrytide:services"})
end

return M
