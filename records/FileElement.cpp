/*
 * Each step checks for null, so a missing root or "Message" yields null instead of a crash.
 */
#include "records/FileElement.h"

#include <tinyxml.h>

TiXmlElement* FindFileElement(TiXmlElement* root) {
    if (!root) return nullptr;
    TiXmlElement* message = root->FirstChildElement("Message");
    if (!message) return nullptr;
    for (TiXmlElement* e = message->FirstChildElement(); e; e = e->NextSiblingElement())
        if (e->Attribute("FilePath")) return e;
    return nullptr;
}
