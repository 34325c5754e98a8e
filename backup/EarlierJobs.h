#pragma once
// The box a command shows while a job of the tool is still ending (a
// cancelled backup, retry or verify, an export or import): the commands that
// use or switch the data source, and the exit, wait for every job to end.
#include <windows.h>

// Returns at once when no job is at work (EarlierJobsEnded of
// host/WindowJob.h). Otherwise shows "上一个任务仍在结束，结束后将自动继续……"
// over `owner`; the box goes by itself once every job has ended. False when
// the user gives up (Cancel).
bool WaitForEarlierJobs(HWND owner, const char* label);
