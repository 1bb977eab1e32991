#pragma once

// The benchmark's figures: each printed as a row of the table when it is added, and kept, in the
// order added, for the JSON object printed at the end and written to a file when one is asked for.

#include <string>
#include <vector>

class Report
{
public:
    void Section(const char* Title);
    void Add(const std::string& Key, double Value, const char* Unit, const std::string& Note = {});
    std::string Json() const;
    // Prints the JSON object and, when Path is not empty, writes it to that file (a file that
    // cannot be written throws std::runtime_error).
    void Finish(const std::wstring& Path) const;

private:
    struct Row
    {
        std::string Key;
        double Value;
        const char* Unit;
        std::string Note;
    };
    std::vector<Row> m_Rows;
};
