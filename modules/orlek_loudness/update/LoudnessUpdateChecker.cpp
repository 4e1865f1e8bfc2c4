/*
 * Runs one update check from start to finish and turns its outcome into table rows. runCheck
 * builds a checker on the stack and attaches it to the manager, then run() hands checkThread to
 * the progress window. checkThread takes the state from running to done or idle and fills the rows
 * and error texts. runCheck then picks its answer by that state, after run() has returned.
 */
#include "update/LoudnessUpdateChecker.h"

#include "engine/Loudness.h"
#include "engine/LoudnessEnums.h"
#include "interface/LoudnessInterfaceManager.h"
#include "look/PluginLookAndFeelManager.h"

PluginUpdateFetchOptions LoudnessUpdateChecker::defaultFeedOptions()
{
    PluginUpdateFetchOptions defaults;
    defaults.address = feedAddress;
    return defaults;
}

PluginUpdateFetchOptions& LoudnessUpdateChecker::feedOptions()
{
    // Made on the first call and shared from then on. A constructor without explicit options
    // copies it, so a change made here counts for checkers built later, not for one already built.
    static PluginUpdateFetchOptions options = defaultFeedOptions();
    return options;
}

std::vector<PluginUpdateProject> LoudnessUpdateChecker::failureRows()
{
    return { { failureName, "-", homePageAddress } };
}

LoudnessUpdateChecker::LoudnessUpdateChecker (const PluginProgressWindow::Receiver* receiver, PluginUpdateFetchOptions optionsToUse)
    : options (std::move (optionsToUse)), progressWindow ("Checking for updates ...", receiver)
{
}

LoudnessUpdateChecker::~LoudnessUpdateChecker()
{
    // managerDetaching clears the pointer, so a manager that has already announced its end is not
    // called here.
    if (attachedTo != nullptr)
        attachedTo->detachObserver (this);
}

void LoudnessUpdateChecker::managerAttached (LoudnessInterfaceManager* manager)
{
    attachedTo = manager;
}

void LoudnessUpdateChecker::managerDetaching (LoudnessInterfaceManager* manager)
{
    if (attachedTo == manager)
        attachedTo = nullptr;
}

void LoudnessUpdateChecker::notifyLayout()
{
    if (auto* engine = getInterfaces().loudness)
        engine->updateLayout();
}

void LoudnessUpdateChecker::checkThread (const std::function<bool()>& shouldStop)
{
    try
    {
        setState (UPDATE_CHECK_RUNNING);
        notifyLayout();

        rows.clear();
        error.clear();
        fetchError.clear();
        progressWindow.setStatusMessage ("fetching update info ...");

        const auto fetched = PluginUpdateFetch::get (options, shouldStop);
        PluginUpdateCheckResult result;
        if (fetched.ok)
            result = PluginUpdateChecker::parse (fetched.body);
        else
        {
            // A failed fetch gives the fixed sentence in error and its particular reason in
            // fetchError; a parser error leaves fetchError empty.
            result.error = connectError;
            fetchError = fetched.error;
        }

        if (result.error.isNotEmpty())
        {
            error = result.error;
            setState (UPDATE_CHECK_IDLE);
        }
        else
        {
            // The rows go in before the state turns to done, the state on which runCheck hands
            // them out.
            rows = std::move (result.projects);
            setState (UPDATE_CHECK_DONE);
        }
    }
    catch (...)
    {
        rows.clear();
        error = "the update check failed unexpectedly";
        setState (UPDATE_CHECK_IDLE);
    }

    notifyLayout();
}

bool LoudnessUpdateChecker::run()
{
    // A quit asked for while the check runs ends it too: the application's
    // loop ends only after the progress window's wait has returned.
    return progressWindow.runThread ([this]
    {
        checkThread ([this]
        {
            // Asking without creating keeps this poll from making a message manager on the worker
            // thread.
            const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
            return progressWindow.shouldStop() || (messages != nullptr && messages->hasStopMessageBeenSent());
        });
        return true;
    });
}

std::vector<PluginUpdateProject> LoudnessUpdateChecker::runCheck (LoudnessInterfaceManager* manager,
                                                                  const PluginProgressWindow::Receiver* receiver)
{
    LoudnessUpdateChecker checker (receiver);
    if (manager != nullptr)
        manager->attachObserver (&checker);

    checker.setState (UPDATE_CHECK_IDLE);
    checker.progressWindow.setStatusMessage ("initializing ...");
    checker.progressWindow.setStatusMessage ("fetching update info ...");

    if (auto* alert = checker.progressWindow.getAlertWindow())
        if (auto* looks = checker.getInterfaces().lookAndFeelManager)
            alert->setLookAndFeel (looks->getType (MEASUREMENT_TYPE_NORMAL));

    checker.run();

    // The state decides, not the result of run(): a valid feed without products gives an empty
    // list, not the failure row.
    if (checker.getState() == UPDATE_CHECK_DONE)
        return checker.rows;
    return failureRows();
}
