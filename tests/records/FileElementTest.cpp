/*
 * Checks FindFileElement on small message documents: it must return the first File child of the
 * first Message under the root, and nullptr when that Message has none, when File sits deeper
 * inside another element, or when it is a direct child of the root.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "records/FileElement.h"

namespace {

TEST(FindFileElement, TakesTheFirstFileOfTheFirstMessageOnly) {
    struct Case {
        const char* xml;
        const char* expected;  // FilePath found, or nullptr
    } cases[] = {
        {"<MsgUI><Message><Text/><File FilePath='a'/><File FilePath='b'/></Message></MsgUI>", "a"},
        {"<MsgUI><Message><File FilePath='a'/></Message><Message><File FilePath='b'/></Message></MsgUI>", "a"},
        {"<MsgUI><Message><Text/></Message><Message><File FilePath='b'/></Message></MsgUI>", nullptr},
        {"<MsgUI><Head/><Message><Text><File FilePath='deep'/></Text></Message></MsgUI>", nullptr},
        {"<MsgUI><File FilePath='outside'/></MsgUI>", nullptr},
    };
    for (const auto& c : cases) {
        TiXmlDocument document;
        document.Parse(c.xml);
        // The root element, MsgUI, is what the function receives.
        TiXmlElement* file = FindFileElement(document.FirstChildElement());
        if (c.expected)
            EXPECT_STREQ(file ? file->Attribute("FilePath") : "", c.expected) << c.xml;
        else
            EXPECT_EQ(file, nullptr) << c.xml;
    }
}

}  // namespace
