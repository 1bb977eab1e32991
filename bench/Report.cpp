/*
 * Prints each figure as it arrives and later turns the stored rows into one flat JSON object, for
 * the console and optionally a file.
 */
#include "Report.h"

#include <cstdio>
#include <stdexcept>

void Report::Section(const char* Title)
{
    printf("%s\n", Title);
    fflush(stdout);
}

void Report::Add(const std::string& Key, double Value, const char* Unit, const std::string& Note)
{
    m_Rows.push_back({ Key, Value, Unit, Note });
    printf("  %-44s %14.3f %-8s %s\n", Key.c_str(), Value, Unit, Note.c_str());
    fflush(stdout);
}

std::string Report::Json() const
{
    std::string Text = "{\n";
    for(size_t Index = 0; Index < m_Rows.size(); ++Index)
    {
        char Line[256];
        // Six significant digits, so 1234567 becomes 1.23457e+06. Keys are inserted unescaped and
        // must be plain text.
        snprintf(Line, sizeof(Line), "  \"%s\": %.6g%s\n", m_Rows[Index].Key.c_str(), m_Rows[Index].Value,
                 Index + 1 < m_Rows.size() ? "," : "");
        Text += Line;
    }
    return Text + "}\n";
}

void Report::Finish(const std::wstring& Path) const
{
    const std::string Text = Json();
    printf("%s", Text.c_str());
    if(Path.empty())
        return;
    // A figure file that was asked for and not written is a failed run, not a silent one.
    FILE* File = _wfopen(Path.c_str(), L"wb");
    if(!File)
        throw std::runtime_error("cannot create the -Json file");
    // The result is kept instead of thrown on at once, so the file is closed either way; fclose is
    // checked because buffered data may fail only then.
    const bool Written = fwrite(Text.data(), 1, Text.size(), File) == Text.size();
    if(fclose(File) != 0 || !Written)
        throw std::runtime_error("cannot write the -Json file");
}
