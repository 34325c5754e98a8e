#pragma once
// The file a stored message names: message texts are UTF-8 XML whose root
// holds "Message" elements; an attachment is a child element of the first of
// them carrying a "FilePath" attribute (and usually "Name" and "Size").
// The backup's attachment pass and the record viewer find it the same way.

class TiXmlElement;

// The message's file element: in the root's first "Message" child, the first
// child element with a "FilePath" attribute; null when there is none.
TiXmlElement* FindFileElement(TiXmlElement* root);
