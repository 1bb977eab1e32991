#include "ParentProcessDebug.h"

// Interim: the self-debugging facility is not built yet; every process runs as an ordinary one.
void ParentProcessDebug::LaunchDebugger(const std::vector<std::wstring>&)
{
}

bool ParentProcessDebug::ServeAsDebugger(const std::vector<std::wstring>&, const std::function<void(ParentProcessDebug&)>&)
{
    return false;
}

void ConfigureDebugger(ParentProcessDebug&)
{
}
