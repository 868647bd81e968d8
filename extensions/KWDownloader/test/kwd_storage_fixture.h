#ifndef KWD_STORAGE_FIXTURE_H
#define KWD_STORAGE_FIXTURE_H

// A documents folder of its own for each test, so that the storage folder
// "http-storage" starts empty.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "test_servers.h"

class KWDStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_DOCUMENTS_DIR", m_Dir.m_Path.c_str(), 1);
        m_Storage = m_Dir / "http-storage";
        mkdir(m_Storage.c_str(), 0700);
    }

    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    std::string Path(const std::string& name) const { return m_Storage + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const { kwdtest::WriteFile(Path(name), bytes); }
    bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

    nettest::TempDir m_Dir;
    std::string      m_Storage;
};

#endif
