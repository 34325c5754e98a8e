#pragma once
// The collect command the viewer hands the engine for a message of the rich
// view: a header naming the sender and the shown session, the message, "</Cmd>".
#include <cstdint>
#include <string>

// The command for collect kind 1 (one-to-one) or 8 (multi-person); empty for
// any other kind. The message goes in as one well-formed element when it is a
// message element, else as escaped text, so that its content can never change
// the command around it.
std::wstring BuildCollectCommand(uint32_t collectKind, uint32_t senderId, uint64_t sessionId,
                                 const std::wstring& collectedText);
// The collected text as a safe XML fragment (see BuildCollectCommand).
std::wstring CollectFragment(const std::wstring& collectedText);
