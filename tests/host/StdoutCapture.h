/*
 * Puts the write end of an anonymous pipe in place of the process's standard output handle and
 * restores the saved handle on destruction. Text drains what has arrived so far, so a second call
 * returns only newer output.
 */
#pragma once

// Standard output redirected into a pipe for the life of the object, for tests of what the host
// writes to the console.

#include "Common/Handles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

class StdoutCapture
{
public:
    StdoutCapture() : m_Saved(GetStdHandle(STD_OUTPUT_HANDLE))
    {
        HANDLE Read = nullptr, Write = nullptr;
        // Nothing reads while a test writes, so the 1 MiB buffer has to hold the output.
        EXPECT_TRUE(CreatePipe(&Read, &Write, nullptr, 1 << 20));
        m_Read.reset(Read);
        m_Write.reset(Write);
        SetStdHandle(STD_OUTPUT_HANDLE, m_Write.get());
    }
    ~StdoutCapture() { SetStdHandle(STD_OUTPUT_HANDLE, m_Saved); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text()
    {
        std::string Result;
        DWORD Available = 0;
        // ReadFile would block on an empty pipe.
        while(PeekNamedPipe(m_Read.get(), nullptr, 0, nullptr, &Available, nullptr) && Available > 0)
        {
            std::string Chunk(Available, '\0');
            DWORD Read = 0;
            if(!ReadFile(m_Read.get(), Chunk.data(), Available, &Read, nullptr))
                break;
            Result.append(Chunk, 0, Read);
        }
        return Result;
    }

private:
    HANDLE m_Saved;
    UniqueHandle m_Read;
    UniqueHandle m_Write;
};
