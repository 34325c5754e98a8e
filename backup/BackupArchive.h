#pragma once
// The backup archive: right after the database pass the copied data folder is
// packed into "<folder>@<time stamp>.zip" beside it.
#include <string>

#include "base/ServiceInterfaces.h"

class FetchContext;

// Local time as "%04d%02d%02d_%02d%02d%02d" (15 characters).
std::wstring MakeTimestamp();

// "<folder>@<time stamp>.zip" for the data folder, with every trailing "\" and
// "/" removed from the folder first. `trimmedFolder` receives that folder.
std::wstring MakeArchivePath(const std::wstring& dataFolder, const std::wstring& timestamp,
                             std::wstring& trimmedFolder);

// Packs `pszPath` into the new archive `pszZipFile` through the zip service,
// with ZipStateCallback reporting into the context's progress. 1 when the
// service returned 0, else 0; a failure is recorded in the context.
int Zip(const wchar_t* pszZipFile, const wchar_t* pszPath, FetchContext& context);

// Progress callback for the zip service: percent and entry name go to the
// progress of the job packing on the calling thread, if any. 0 to go on; 1
// once that job's stop flag is set, which makes the service stop and drop
// the partial archive.
int ZipStateCallback(ZipState* psZipState);
