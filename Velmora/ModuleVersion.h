#pragma once

// The record behind the banner, read from an executable's version block.

#include <string>

struct ModuleVersion
{
    std::wstring FileName;
    std::wstring GitDescribe;
    std::wstring Configuration;
    std::wstring GitLog;

    // Reads the version block of the file at Path. A missing or unreadable block leaves the
    // three strings empty; FileName is always set.
    static ModuleVersion FromPath(const std::wstring& Path);
    // The same for the running executable.
    static ModuleVersion OfExecutable();
};
