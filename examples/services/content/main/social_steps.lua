-- The social steps of the services demo: the player logs in to the social
-- network and loads the profile, then a deferred deep link (the install
-- came from a friend's shop invite) opens the shop at the linked item.
local M = {}

function M.login(self, done)
    social.login_with_permissions({"public_profile", "user_friends"}, social.AUDIENCE_FRIENDS, function(self, result)
        if result.status ~= social.STATE_OPEN then
            print("services: social login failed: " .. tostring(result.error))
            return done(self)
        end
        print("services: social login, permissions " .. table.concat(social.permissions(), " "))
        social.load_profile(function(self, loaded)
            local profile = social.get_current_profile()
            if loaded.status == social.STATE_PROFILE_LOADED and profile then
                print(string.format("services: social profile %s (%s), %d friends", tostring(profile.name),
                    tostring(profile.userID), profile.friendIDs and #profile.friendIDs or 0))
            else
                print("services: social profile failed: " .. tostring(loaded.error))
            end
            done(self)
        end)
    end)
end

-- Calls done(self, item) with the shop item the link names, or nil.
function M.deep_link(self, done)
    social.deferred_deep_link(function(self, data, err)
        if err then
            print("services: no deep link: " .. tostring(err.error))
            return done(self, nil)
        end
        local item = data.extras and data.extras.item
        if data.target_url == "quarrytide://shop" and item then
            print("services: deep link to the shop, item " .. item)
        else
            print("services: no deep link to the shop")
        end
        done(self, item)
    end)
end

return M
