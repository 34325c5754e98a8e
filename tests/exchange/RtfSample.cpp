// Writes a small transcript to the path given on the command line, for the
// readers we did not write (unrtf). Exit code 0 when the file was written.
#include <cstdio>
#include <cwchar>

#include "exchange/ExchangeJobs.h"
#include "tests/support/RtfTestSupport.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    exchangetest::C_FakeMsgMgr messages;
    const std::string ui = "<MsgUI SenderName=\"Li Lei\" UserCode=\"lilei\" SendTime=\"1425200700\">";
    messages.texts = {
        ui + "<Message><MsgText>plain words</MsgText></Message></MsgUI>",
        ui + "<Message><MsgText>braces {a} and back\\slash</MsgText><MsgImage Name=\"photo.png\"/></Message></MsgUI>",
        "<MsgUI><AlertMsg><AlertText>notice text</AlertText></AlertMsg></MsgUI>",
    };
    ExportRequest request;
    request.path = argv[1];
    request.pMsgMgr = &messages;
    request.mode = kExportModeRtf;
    request.headerFormat = L"%sSession%s%sMembers%s%sTime%s%s";
    return WriteRtfTranscript(request) == 3 ? 0 : 1;
}
