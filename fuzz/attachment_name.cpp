// The file name the save dialog offers and the file card shows, over any
// name and content type. The result is never empty, never a path, never
// hidden, fits the cap, carries none of the characters that change how a
// name reads, and is its own result again.

#include "fuzz_support.h"

#include "services/desktop_sharing.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

bool misleading(char32_t character)
{
    const QChar::Category category = QChar::category(character);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || character == 0x061C || character == 0x200E ||
           character == 0x200F || (character >= 0x202A && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first line is the content type, the rest the name.
    const qsizetype split = text.indexOf(u'\n');
    const QString contentType = split < 0 ? QString() : text.left(split);
    const QString suggested = split < 0 ? text : text.mid(split + 1);
    const QString name = attachmentFileName(suggested, contentType);

    const QString detail = suggested + u" -> "_s + name;
    check(!name.isEmpty(), "a name is never empty", detail);
    check(name.toUtf8().size() <= largestAttachmentNameBytes, "a name fits the cap", detail);
    check(!name.contains(u'/') && !name.contains(u'\\'), "a name is never a path", detail);
    check(name.front() != u'.' && !name.front().isSpace(), "a name never starts with a dot or a blank", detail);
    check(name.back() != u'.' && !name.back().isSpace(), "a name never ends with a dot or a blank", detail);
    for (const char32_t character : name.toUcs4())
        check(!misleading(character), "a name carries no control or direction character", detail);
    check(attachmentFileName(name, contentType) == name, "a name is its own result", detail);
    return 0;
}
