// The enumerations of the plug-in's ARA side: the three levels a target can be
// (track, clip, source), a target's stage and the editor tasks run on it, and
// the bits of a target's deferred updates. Each is stored as a 32-bit int.
#pragma once

#include <cstdint>

enum ARATargetMode : std::int32_t
{
    ARA_TARGET_MODE_REGION_SEQUENCE = 0, // "Track"
    ARA_TARGET_MODE_PLAYBACK_REGION = 1, // "Clip" (playback regions and their audio modifications)
    ARA_TARGET_MODE_AUDIO_SOURCE = 2,    // "Source"
    ARA_TARGET_MODE_COUNT = 3            // the number of levels; also "no level"
};

enum ARATargetStage : std::int32_t
{
    ARA_TARGET_STAGE_NONE = 0,      // not started: the level passes its input through
    ARA_TARGET_STAGE_COMMITTED = 1, // frozen: a frozen render and the settings it was made with
    ARA_TARGET_STAGE_STARTED = 2    // leveling runs live with the current settings
};

enum ARATargetTask : std::int32_t
{
    ARA_TARGET_TASK_START = 0,
    ARA_TARGET_TASK_OPTIMIZE = 1,
    ARA_TARGET_TASK_COMMIT = 2,
    ARA_TARGET_TASK_RENDER = 3,
    ARA_TARGET_TASK_NONE = 4 // idle
};

// Reactions to model changes that arrived while a task step ran, replayed in
// this order when it ends.
enum ARATargetPendingUpdate : std::int32_t
{
    PENDING_UPDATE_REAPPLY_SAVED_STATE = 1,
    PENDING_UPDATE_FOLLOW_SHARED_CHANGE = 2,
    PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT = 4,
    PENDING_UPDATE_RESTART_LOADING = 8,
    PENDING_UPDATE_PERSISTENT_STATE = 16
};
