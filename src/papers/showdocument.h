// A built document written to a new file in the documents folder and shown with the desktop's
// default program (Writer or Word), or the message "Word文档连接失败".
#pragma once

#include "papers/docx.h"

#include <QString>

#include <string>

namespace lq {

// The file's path, or empty when the document could not be written or nothing opens it (the
// message has been shown then).
QString ShowDocument(const DocxDocument& doc, const std::string& name);

extern const char* const kWordFailedText;   // "Word文档连接失败"

}  // namespace lq
