// Documents shown with the desktop's default program.
#include "papers/showdocument.h"

#include "widgets/qtext.h"
#include "widgets/uiservices.h"

namespace lq {

const char* const kWordFailedText = "Word文档连接失败";

// A failed write and a document that nothing opens end alike: the exception becomes an empty path,
// the test below then skips the opening, and one message covers both cases.
QString ShowDocument(const DocxDocument& doc, const std::string& name) {
    std::string path;
    try {
        path = WriteNewDocument(kDocumentsDir, name, doc.Bytes());
    } catch (const std::exception&) {
        path.clear();
    }
    if (path.empty() || !Ui().OpenWithDefaultProgram(Q(path))) {
        ShowInfo(std::string_view(kWordFailedText));
        return {};
    }
    return Q(path);
}

}  // namespace lq
