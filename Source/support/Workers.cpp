#include "support/Workers.h"

#include "support/WebService.h"

namespace vorel::support
{
namespace
{
Workers* instance = nullptr;
}

Workers::Workers()
{
    // The service addresses come from the settings file, read here on the message thread.
    loadWebServiceSettings();
}

Workers::~Workers()
{
    if (instance == this)
        instance = nullptr;
    // Running requests notice the stop request and cancel their transfer; wait for them rather
    // than letting the pool kill a thread in the middle of one.
    if (! pool.removeAllJobs (true, 5000))
        pool.removeAllJobs (true, -1);
}

juce::ThreadPool& Workers::getInstance()
{
    if (instance == nullptr)
        instance = new Workers();
    return instance->pool;
}

void Workers::deleteInstance()
{
    delete instance;
}
} // namespace vorel::support
