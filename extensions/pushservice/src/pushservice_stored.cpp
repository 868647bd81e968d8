// StoredPush: notifications a companion component left for the game as
// "pushservice_push*" files in the application-group container. Read on one
// serial queue, so two passes never overlap.

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dlib/log.h"
#include "foundation/foundation.h"

#include "pushservice_private.h"

namespace dmPushService
{
    namespace
    {
        // Hands stored notification files to a callback as parsed JSON dictionaries and deletes
        // the files it took. loadPush puts a pass on a serial queue and returns at once; the
        // queue's worker thread then lists the folder, reads and parses the files in name order,
        // and makes the callbacks only after the last file has been handled. Files that are empty,
        // unreadable, malformed or not a dictionary stay in the folder, so a later pass meets them
        // again.
        const char LOG_DOMAIN[] = "PUSHSERVICE";
        const char FILE_PREFIX[] = "pushservice_push";

        // A serial task queue with one worker thread, made at first use and
        // kept for the process.
        class SerialQueue
        {
        public:
            explicit SerialQueue(const char* label) : m_Label(label)
            {
                // Started in the constructor body, when the members are already built, since Run
                // locks the mutex at once. The thread is detached and keeps using this, so a queue
                // must never be destroyed.
                std::thread(&SerialQueue::Run, this).detach();
            }

            const std::string& Label() const { return m_Label; }

            void Async(const std::function<void()>& work)
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Work.push_back(work);
                m_Wake.notify_one();
            }

        private:
            void Run()
            {
                while (true)
                {
                    std::function<void()> work;
                    {
                        std::unique_lock<std::mutex> lock(m_Mutex);
                        // The predicate covers spurious wake-ups and work queued before the wait
                        // began, when the notify had no listener.
                        m_Wake.wait(lock, [this] { return !m_Work.empty(); });
                        work = std::move(m_Work.front());
                        m_Work.pop_front();
                    }
                    // Runs with the mutex free, so Async does not wait for a task to end and a
                    // task may queue more work itself.
                    work();
                }
            }

            std::string                       m_Label;
            std::mutex                        m_Mutex;
            std::condition_variable           m_Wake;
            std::deque<std::function<void()>> m_Work;
        };

        void LogError(const char* description)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s: %s", FILE_PREFIX, description);
        }

        // The visible names of the folder beginning with the prefix, in
        // name order; false (logged) when it cannot be listed.
        bool ListStoredFiles(const std::string& folder, std::vector<std::string>* names)
        {
            DIR* dir = opendir(folder.c_str());
            if (!dir)
            {
                LogError(strerror(errno));
                return false;
            }
            while (struct dirent* entry = readdir(dir))
            {
                if (entry->d_name[0] == '.')
                    continue;
                // Compares 16 characters, the array's 17 less its terminator, so pushservice_push1
                // matches and other_file does not.
                if (strncmp(entry->d_name, FILE_PREFIX, sizeof(FILE_PREFIX) - 1) == 0)
                    names->push_back(entry->d_name);
            }
            closedir(dir);
            // Byte order, not numeric: pushservice_push10 comes before pushservice_push2.
            std::sort(names->begin(), names->end());
            return true;
        }

        void LoadPushes(const std::function<void(const NSJSONValue&)>& callback)
        {
            std::string container = NSFileManagerContainerPathForApplicationGroup(APP_GROUP_IDENTIFIER);
            if (container.empty())
                return;
            std::vector<std::string> names;
            if (!ListStoredFiles(container, &names))
                return;
            std::vector<NSJSONValue> collected;
            for (const std::string& name : names)
            {
                std::string path = container + "/" + name;
                std::string text;
                if (!NSReadFileContents(path.c_str(), &text) || text.empty())
                    continue;
                NSJSONValue value;
                std::string error;
                if (!NSJSONSerializationRead(text.data(), text.size(), true, &value, &error))
                {
                    LogError(error.c_str());
                    continue;
                }
                if (!value.IsDictionary())
                    continue;
                // Collected before the unlink, so the dictionary of a file that cannot be deleted
                // is still delivered and the failure is only logged.
                collected.push_back(value);
                if (unlink(path.c_str()) != 0)
                    LogError(strerror(errno));
            }
            for (const NSJSONValue& dictionary : collected)
                callback(dictionary);
        }
    }

    const char* const APP_GROUP_IDENTIFIER = PUSHSERVICE_APP_GROUP;

    void StoredPush::serialQueue(const std::function<void()>& work)
    {
        // Built once even when several threads arrive together, and never deleted, because the
        // detached worker uses it until the process ends.
        static SerialQueue* queue = new SerialQueue("TolvaneGames.Quarrytide.pushservice.push_content_queue");
        queue->Async(work);
    }

    void StoredPush::loadPush(const std::function<void(const NSJSONValue& dictionary)>& callback)
    {
        if (!callback)
            return;
        // The callback is captured by value, because the work runs on the worker thread after
        // loadPush has returned.
        serialQueue([callback]() { LoadPushes(callback); });
    }
}
