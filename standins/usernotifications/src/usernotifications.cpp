// The notification framework stand-in: the centre, its delegate and local
// requests.

#include "usernotifications/usernotifications.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

// Simulates notification delivery against one process-wide state and a clock that moves only when
// told to. Local requests wait in the pending list, are written to the store file as it changes,
// and leave it once the clock reaches their fire date. From there they take the same path as
// remote ones: straight into the delivered list in the background, or through the delegate's
// completion in the foreground. Answering a delivered notification takes it off that list and
// hands the delegate a response. The store file must be set before requests are added, since
// setting it replaces the pending list.
const char* const UNNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";
const char* const UNNotificationDismissActionIdentifier = "UNNotificationDismissActionIdentifier";

namespace
{
    // The platform keeps the soonest-firing 64 local requests and drops the
    // rest; the list of delivered ones keeps its latest 64.
    const size_t MAX_PENDING = 64;
    const size_t MAX_DELIVERED = 64;

    // The pending list stays in the order of adding, not of firing, so the code that needs the
    // soonest or the latest searches or sorts. An empty store path turns saving off. The delegate
    // is not here but in the centre object, so assigning a fresh State leaves it alone.
    struct State
    {
        std::vector<UNNotificationRequest> m_Pending;
        std::vector<UNNotification>        m_Delivered;
        std::string                        m_StoreFile;
        UNNotificationResponse*            m_LastResponse = 0;
        double                             m_Now = 0;
        bool                               m_Foreground = false;
    };

    State& TheState()
    {
        static State state;
        return state;
    }

    // Tabs, newlines and backslashes escaped: one request per line.
    void AppendEscaped(std::string* out, const std::string& text)
    {
        for (char c : text)
        {
            if (c == '\\')
                *out += "\\\\";
            else if (c == '\t')
                *out += "\\t";
            else if (c == '\n')
                *out += "\\n";
            else
                *out += c;
        }
    }

    // Reverses AppendEscaped. A raw tab can only be a separator, because tabs inside a text were
    // written as a backslash and a t. An empty line gives one empty field; a backslash at the end
    // or before an unknown letter fails the line.
    bool SplitLine(const std::string& line, std::vector<std::string>* fields)
    {
        fields->assign(1, std::string());
        for (size_t i = 0; i < line.size(); ++i)
        {
            char c = line[i];
            if (c == '\t')
                fields->push_back(std::string());
            else if (c != '\\')
                fields->back() += c;
            else if (++i == line.size())
                return false;
            else if (line[i] == 't')
                fields->back() += '\t';
            else if (line[i] == 'n')
                fields->back() += '\n';
            else if (line[i] == '\\')
                fields->back() += '\\';
            else
                return false;
        }
        return true;
    }

    // Fire dates are kept as the time left: the clock stands still between runs.
    void Save()
    {
        State& s = TheState();
        if (s.m_StoreFile.empty())
            return;
        std::string text;
        for (const UNNotificationRequest& r : s.m_Pending)
        {
            char left[40];
            // 17 significant digits bring a double back unchanged when it is read again.
            snprintf(left, sizeof(left), "%.17g", r.m_FireDate - s.m_Now);
            text += left;
            const std::string badge = NSNumberText(r.m_Badge);
            for (const std::string* field : {&r.m_Identifier, &r.m_Title, &r.m_Body, &r.m_UserInfo, &r.m_Sound, &r.m_Action, &badge})
            {
                text += '\t';
                AppendEscaped(&text, *field);
            }
            text += '\n';
        }
        // Writing beside the store and renaming over it keeps the previous content intact when the
        // write fails halfway.
        std::string temp = s.m_StoreFile + ".tmp";
        FILE* file = fopen(temp.c_str(), "wb");
        if (!file)
            return;
        bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
        // The close comes first in the expression so that the file is closed even after a short
        // write; buffered data may also fail only here.
        ok = fclose(file) == 0 && ok;
        if (!ok || rename(temp.c_str(), s.m_StoreFile.c_str()) != 0)
            remove(temp.c_str());
    }

    // Appends the requests it reads to out, which may already hold some when a later line fails,
    // so the caller must drop out on false. A file that does not open counts as an empty store.
    bool Load(const std::string& path, std::vector<UNNotificationRequest>* out)
    {
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
            return true;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        bool ok = ferror(file) == 0;
        fclose(file);
        std::vector<std::string> fields;
        for (size_t at = 0; ok && at < text.size();)
        {
            // Save ends each line with a newline, so a last line without one means the file was
            // cut off.
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                return false;
            ok = SplitLine(text.substr(at, end - at), &fields) && fields.size() == 8;
            char* rest = 0;
            double left = ok ? strtod(fields[0].c_str(), &rest) : 0;
            // The number must be there and fill the field: an empty field leaves rest at the
            // start, and "1x" leaves it at the x. When ok is already false, rest is null and is
            // not read.
            ok = ok && rest != fields[0].c_str() && *rest == 0;
            char* badge_end = 0;
            long long badge = ok ? strtoll(fields[7].c_str(), &badge_end, 10) : 0;
            ok = ok && badge_end != fields[7].c_str() && *badge_end == 0;
            if (ok)
            {
                UNNotificationRequest r;
                // The time left becomes a date on the present clock: 8 left with the clock at 0
                // fires at 8.
                r.m_FireDate = TheState().m_Now + left;
                r.m_Identifier = fields[1];
                r.m_Title = fields[2];
                r.m_Body = fields[3];
                r.m_UserInfo = fields[4];
                r.m_Sound = fields[5];
                r.m_Action = fields[6];
                r.m_Badge = badge;
                out->push_back(r);
            }
            at = end + 1;
        }
        return ok;
    }

    void AddDelivered(const UNNotification& notification)
    {
        std::vector<UNNotification>& delivered = TheState().m_Delivered;
        // The list grows by one at a time, so testing for equality is enough to hold the limit.
        if (delivered.size() == MAX_DELIVERED)
            delivered.erase(delivered.begin());
        delivered.push_back(notification);
    }

    // The common end of local and remote deliveries. The date is the clock's present value, not
    // the fire date: a request due at 5 that is found when the clock jumps to 6 is dated 6. In the
    // foreground without a delegate the notification is listed as in the background.
    void Deliver(const UNNotificationRequest& request)
    {
        State& s = TheState();
        UNNotification notification;
        notification.m_Request = request;
        notification.m_Date = s.m_Now;
        UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
        UNUserNotificationCenterDelegate* delegate = center->Delegate();
        if (!s.m_Foreground || !delegate)
        {
            AddDelivered(notification);
            return;
        }
        // The lambda holds its own copy, so the delegate may keep the completion and call it after
        // this method has returned.
        delegate->WillPresentNotification(center, notification, [notification](uint32_t options) {
            if (options != UNNotificationPresentationOptionNone)
                AddDelivered(notification);
        });
    }
}

UNUserNotificationCenter* UNUserNotificationCenter::Current()
{
    static UNUserNotificationCenter center;
    return &center;
}

void UNUserNotificationCenter::AddNotificationRequest(const UNNotificationRequest& request)
{
    std::vector<UNNotificationRequest>& pending = TheState().m_Pending;
    // Removing the old request first means that a replacement never pushes another request over
    // the limit. It also moves the replaced one to the end of the list.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const UNNotificationRequest& r) { return r.m_Identifier == request.m_Identifier; }),
                  pending.end());
    pending.push_back(request);
    if (pending.size() > MAX_PENDING)
    {
        // the latest-firing goes; of equal ones the last added
        auto latest = pending.begin();
        // The new request takes part too, so it is dropped at once when it fires no sooner than
        // the 64 already kept.
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->m_FireDate >= latest->m_FireDate)
                latest = it;
        pending.erase(latest);
    }
    Save();
}

std::vector<UNNotificationRequest> UNUserNotificationCenter::PendingNotificationRequests() const
{
    return TheState().m_Pending;
}

void UNUserNotificationCenter::RemovePendingNotificationRequest(const std::string& identifier)
{
    std::vector<UNNotificationRequest>& pending = TheState().m_Pending;
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const UNNotificationRequest& r) { return r.m_Identifier == identifier; });
    if (it == pending.end())
        return;
    pending.erase(it);
    Save();
}

void UNUserNotificationCenter::RemoveAllPendingNotificationRequests()
{
    TheState().m_Pending.clear();
    Save();
}

std::vector<UNNotification> UNUserNotificationCenter::DeliveredNotifications() const
{
    return TheState().m_Delivered;
}

void UNUserNotificationCenter::RemoveAllDeliveredNotifications()
{
    TheState().m_Delivered.clear();
}

bool UNStandinSetStoreFile(const char* path)
{
    State& s = TheState();
    // Path and list are cleared without saving, so the file used before keeps its requests. If
    // loading fails, the path stays empty and later changes cannot overwrite the damaged file.
    s.m_StoreFile.clear();
    s.m_Pending.clear();
    if (!path || !*path)
        return true;
    std::vector<UNNotificationRequest> loaded;
    if (!Load(path, &loaded))
        return false;
    s.m_Pending = loaded;
    s.m_StoreFile = path;
    return true;
}

double UNStandinNow()
{
    return TheState().m_Now;
}

// Zero or negative seconds leave the clock where it is but still deliver what is due, such as a
// request added with a fire date already past.
uint32_t UNStandinAdvanceClock(double seconds)
{
    State& s = TheState();
    if (seconds > 0)
        s.m_Now += seconds;
    // Due requests are moved out before any delivery, so a delegate may add or remove pending ones
    // during the calls. One it adds waits for the next advance, even if already due.
    std::vector<UNNotificationRequest> due;
    for (size_t i = 0; i < s.m_Pending.size();)
    {
        if (s.m_Pending[i].m_FireDate <= s.m_Now)
        {
            due.push_back(s.m_Pending[i]);
            s.m_Pending.erase(s.m_Pending.begin() + i);
        }
        else
            ++i;
    }
    // the time left changes with the clock
    if (seconds > 0 || !due.empty())
        Save();
    // The stable sort keeps requests with equal fire dates in the order they were added.
    std::stable_sort(due.begin(), due.end(), [](const UNNotificationRequest& a, const UNNotificationRequest& b) {
        return a.m_FireDate < b.m_FireDate;
    });
    for (const UNNotificationRequest& r : due)
        Deliver(r);
    // Counts the requests that fell due, including those the delegate chose not to show.
    return (uint32_t)due.size();
}

// Neither text may be null, as both become strings. Nothing is replaced here: two with the same
// identifier are both listed.
void UNStandinInjectRemote(const char* identifier, const char* user_info)
{
    UNNotificationRequest request;
    request.m_Identifier = identifier;
    request.m_UserInfo = user_info;
    request.m_PushTrigger = true;
    Deliver(request);
}

void UNStandinSetForeground(bool foreground)
{
    TheState().m_Foreground = foreground;
}

// With duplicate identifiers the oldest is answered. The response is made and kept whether or not
// a delegate is set, and the foreground flag plays no part.
bool UNStandinRespond(const char* identifier, const char* action)
{
    State& s = TheState();
    auto it = std::find_if(s.m_Delivered.begin(), s.m_Delivered.end(),
                           [&](const UNNotification& n) { return n.m_Request.m_Identifier == identifier; });
    if (it == s.m_Delivered.end())
        return false;
    // The response copies the notification, which must happen before the erase below ends the
    // iterator's validity.
    UNNotificationResponse* response =
        new UNNotificationResponse(*it, action ? action : UNNotificationDefaultActionIdentifier);
    s.m_Delivered.erase(it);
    if (s.m_LastResponse)
        s.m_LastResponse->Release();
    // Stored before the delegate is called, so UNStandinLastResponse already gives this response
    // inside the callback.
    s.m_LastResponse = response;
    UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
    if (center->Delegate())
        center->Delegate()->DidReceiveNotificationResponse(center, response, [] {});
    return true;
}

UNNotificationResponse* UNStandinLastResponse()
{
    return TheState().m_LastResponse;
}

void UNStandinReset()
{
    State& s = TheState();
    // The reference is given up before the assignment below overwrites the pointer. Nothing is
    // saved here, which is what lets a test play a restart: reset, then set the same store file
    // again.
    if (s.m_LastResponse)
        s.m_LastResponse->Release();
    s = State();
    UNUserNotificationCenter::Current()->SetDelegate(0);
}
