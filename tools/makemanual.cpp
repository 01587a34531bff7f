// Builds the user manual help/help.pdf from its Markdown source (docs/manual/manual.md): a title
// page, a table of contents with page numbers, the text on A4 pages with a header and page numbers,
// and pictures of the program's screens, made here offscreen with the program's own widgets.
//   makemanual SOURCE.md OUTPUT.pdf
// A picture is named in the source as ![caption](shot:NAME); the table kShots below says how each
// NAME is made. The source's fenced block marked "import-example" is the example pasted into the
// batch-import frame for its picture, so the text and the picture show the same questions.
#include "accounts/untlogin.h"
#include "app/screens.h"
#include "app/untclient.h"
#include "bank/pladdframe.h"
#include "question/bankeditbar.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "widgets/formkit.h"
#include "widgets/scriptedui.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <cstdio>
#include <map>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Program name and version go together into the page header and the PDF title; the title page
// shows them too.
const QString kProgram = QStringLiteral("岚桥出题与考试系统");
const QString kVersion = QStringLiteral("V5.2");
// The specialty selected in both kinds of main window. Its code is repeated as a literal in the
// first row of Standalone(), in the inserts of Seed() and in the file name ini/jsj_kemu.txt, so
// changing it here means changing it there as well.
const QString kSpecCode = QStringLiteral("jsj");
const QString kSpecName = QStringLiteral("计算机基础");
// The caption under a picture ("图 3　...").
const QRegularExpression kCaption(QStringLiteral("^图 \\d+　"));

// ---------------------------------------------------------------------------------------------
// Pictures of the screens

// A scratch working directory with the files a teacher would have after a while: the type list,
// a chapter list and a few specialties; the windows of the shots are created in it.
class Studio {
public:
    // The current directory moves first, so the relative ini paths land in the temporary
    // directory. For the same reason main makes its two paths absolute before it creates a Studio.
    explicit Studio(QString importExample) : example_(std::move(importExample)) {
        ui_.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "makemanual: unexpected %s\n", what.c_str()); };
        QDir::setCurrent(dir_.path());
        QDir().mkpath(QStringLiteral("ini"));
        WriteFile(QStringLiteral("ini/tixing.txt"), "单项选择\r\n多项选择\r\n判断题\r\n填空题\r\n简答题\r\n");
        WriteFile(QStringLiteral("ini/jsj_kemu.txt"), "第一章 计算机基础知识\r\n第二章 操作系统\r\n第三章 计算机网络\r\n");
    }
    // Steps out of the scratch directory before dir_ goes: the destructor body runs ahead of the
    // members' destruction.
    ~Studio() { QDir::setCurrent(QDir::tempPath()); }

    const QString& ImportExample() const { return example_; }
    lq::ScriptedUi& Ui() { return ui_; }

    // The standalone main window with three specialties, the first one current.
    TFrmclient& Standalone() {
        // One window lives at a time. The returned reference holds until the next call of
        // Standalone() or Network(), which destroys the window behind it.
        Reset();
        win_ = std::make_unique<TFrmclient>(false);
        transport_ = lq::InstallScreens(*win_);
        const char* rows[][3] = {{"{0C6A3F1E-1B2D-4C5E-8F90-A1B2C3D4E5F6}", "计算机基础", "jsj"},
                                 {"{1D7B4A2F-2C3E-4D6F-9A01-B2C3D4E5F6A7}", "会计基础", "kjjc"},
                                 {"{2E8C5B3A-3D4F-4E7A-8B12-C3D4E5F6A7B8}", "安全生产知识", "aqsc"}};
        // seeded_ keeps a second standalone shot from inserting the same guids and questions
        // again. The network edition neither reads nor sets it.
        for (auto& r : rows)
            if (!seeded_) win_->DM->LocalExecute(std::string("insert into spectree(primaryguid,specname,speccode) values('") + r[0] +
                                   "','" + r[1] + "','" + r[2] + "')");
        if (!seeded_) Seed(*win_->DM);
        seeded_ = true;
        win_->SetCurrentSpec(kSpecCode.toStdString(), kSpecName.toStdString());
        Show(*win_);
        return *win_;
    }

    // The network edition, logged in by `login` (which may show the login dialog itself).
    TFrmclient& Network(std::function<bool(lq::ScreenContext&)> login) {
        Reset();
        win_ = std::make_unique<TFrmclient>(true);
        transport_ = lq::InstallScreens(*win_);
        // The callback has to be in place before the window is shown. LoginDialog counts on it
        // having run by the time Network() returns, since it fills a local picture by reference.
        win_->screens.runLogin = std::move(login);
        win_->SetCurrentSpec(kSpecCode.toStdString(), kSpecName.toStdString());
        Show(*win_);
        return *win_;
    }

    // Handling one event can post others, such as a layout request followed by a paint, so several
    // rounds are run. A grab taken earlier could show a half laid out window.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

private:
    // The example questions in the bank, as the batch import writes them, and two library articles.
    void Seed(lq::TDM& store) {
        // Lines are joined, without breaks, until one starts with 答; that line closes the
        // question. A question line, four option lines and "答:A" thus become one row with the five
        // lines in ti and "A" in daan. Text after the last answer line is dropped.
        const QStringList lines = example_.split(QLatin1Char('\n'));
        QString title;
        int n = 0;
        for (const QString& line : lines) {
            if (!line.startsWith(QStringLiteral("答"))) {
                title += line;
                continue;
            }
            // The counter is padded to twelve decimal digits: the first question gets the guid
            // ending in 000000000001.
            const QString guid = QStringLiteral("{7A1B2C3D-0000-4000-8000-%1}").arg(++n, 12, 10, QLatin1Char('0'));
            // The three-string arg() fills its places in one pass, so a "%2" inside a question
            // stays as it is. Quotes are doubled for the SQL literal; mid(2) skips 答 and the
            // separator after it.
            store.LocalExecute(QStringLiteral("insert into questions(primaryguid,spec,kemu,kind,ti,daan,dati,fz,df) "
                                              "values('%1','jsj','第一章 计算机基础知识','单项选择','%2','%3',' ','0','0')")
                                   .arg(guid, title.replace(QLatin1Char('\''), QStringLiteral("''")),
                                        line.mid(2).trimmed().replace(QLatin1Char('\''), QStringLiteral("''")))
                                   .toStdString());
            title.clear();
        }
        store.LocalExecute("insert into books(primaryguid,BTitle,Bdate,Blib,BTXT) values("
                           "'{8B2C3D4E-0000-4000-8000-000000000001}','考场纪律','2026-03-02 09:00:00','规章制度',"
                           "'考生须提前十分钟进入考场，凭证件参加考试。')");
        store.LocalExecute("insert into books(primaryguid,BTitle,Bdate,Blib,BTXT) values("
                           "'{8B2C3D4E-0000-4000-8000-000000000002}','计算机的组成','2026-03-05 14:30:00','学习笔记',"
                           "'计算机由运算器、控制器、存储器、输入设备和输出设备五部分组成。')");
    }
    // Opened without the Text flag, so the CRLF line ends in the literals reach the file
    // unchanged. The text ends at its terminating zero.
    static void WriteFile(const QString& name, const char* text) {
        QFile f(name);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }
    // The window goes before the transport, because InstallScreens made that transport for this
    // very window.
    void Reset() {
        win_.reset();
        transport_.reset();
    }
    static void Show(TFrmclient& w) {
        w.resize(960, 600);
        w.show();
        Settle();
    }

    // Members are destroyed in reverse order, so the directory outlives the windows created in it,
    // and win_, declared after transport_, is gone before its transport.
    QTemporaryDir dir_;
    lq::ScriptedUi ui_;
    QString example_;
    std::unique_ptr<lq::RemoteService> transport_;
    std::unique_ptr<TFrmclient> win_;
    bool seeded_ = false;   // the specialties are in the local store
};

// Grabs the next dialog a command runs modally, after `fill` has put something into it.
QImage GrabNextDialog(Studio& s, const std::function<void()>& command,
                      const std::function<void(QDialog&)>& fill = nullptr) {
    QImage shot;
    // The handler must be queued before command() runs, because a modal command returns only after
    // its dialog has closed. The grab happens inside the handler, while the dialog still exists.
    // If no dialog opens, shot stays null and main stops with an error.
    s.Ui().NextDialog([&](QDialog& d) {
        if (fill) fill(d);
        Studio::Settle();
        shot = d.grab().toImage();
    });
    command();
    return shot;
}

// Answers the login callback without showing a dialog: it fills in host and user and reports
// success, which is enough for the picture of the main window.
bool LoggedInAsTeacher(lq::ScreenContext& c) {
    c.SetServerHost("192.168.1.10");
    c.SetUserName("zhanglaoshi");
    return true;
}

// The dialog is opened from inside the login callback, where a ScreenContext is at hand. Its own
// result is ignored: the callback then reports a login, so that Network() can finish in the same
// way as for the main picture.
QImage LoginDialog(Studio& s, bool registration) {
    QImage shot;
    s.Network([&](lq::ScreenContext& c) {
        shot = GrabNextDialog(s, [&] { lq::RunLoginDialog(c); }, [&](QDialog& d) {
            // The cast is to a reference, so a dialog of another type throws std::bad_cast instead
            // of giving a wrong picture.
            auto& login = dynamic_cast<TFrmlogin&>(d);
            login.Edtip->setText(QStringLiteral("192.168.1.10"));
            if (registration) {
                login.Label3Click();
                login.Edit1->setText(QStringLiteral("zhanglaoshi"));
                login.Edit2->setText(QStringLiteral("mima2024"));
                login.Edit4->setText(QStringLiteral("张明"));
            } else {
                login.Edtuser->setText(QStringLiteral("zhanglaoshi"));
                login.Edtpwd->setText(QStringLiteral("mima2024"));
            }
        });
        return LoggedInAsTeacher(c);
    });
    return shot;
}

// The batch-import frame with the manual's example pasted and read by the mixed append mode.
QImage ImportFrame(Studio& s) {
    TFrmclient& w = s.Standalone();
    w.Sptn_pladdClick();
    auto* frame = qobject_cast<TFramepladd*>(w.PladdFrame.data());
    if (!frame) return {};
    // The text and both selections have to be set before RunTag(12), which reads them in. A
    // missing frame has already returned a null image, which main reports as a picture that could
    // not be made.
    frame->Memo_pladd->setPlainText(s.ImportExample());
    frame->CbbKM->setCurrentIndex(0);
    frame->CbbTX->setCurrentIndex(0);
    frame->RunTag(12);   // 混和追加(以答:分隔)
    Studio::Settle();
    return w.grab().toImage();
}

// The bank-editing page with the example questions opened.
QImage BankEditPage(Studio& s) {
    TFrmclient& w = s.Standalone();
    w.Sptn_edittikuClick();
    auto* bar = w.findChild<TBankEditBar*>();
    if (!bar) return {};
    // There is something to open because the first Standalone() call of the Studio seeded the
    // store, so this shot works whichever picture the manual names first.
    bar->SpeedButton1Click();   // 打开
    Studio::Settle();
    return w.grab().toImage();
}

// The name is the part after "shot:" in the source. A null image from make means failure and ends
// the run.
struct Shot {
    const char* name;
    std::function<QImage(Studio&)> make;
};

// Every picture the manual can name. A further screen needs one more line here.
const std::vector<Shot> kShots = {
    {"main", [](Studio& s) { return s.Network(LoggedInAsTeacher).grab().toImage(); }},
    {"login", [](Studio& s) { return LoginDialog(s, false); }},
    {"register", [](Studio& s) { return LoginDialog(s, true); }},
    {"spec", [](Studio& s) {
         TFrmclient& w = s.Standalone();
         return GrabNextDialog(s, [&] { w.Sptn_addspecClick(); });
     }},
    {"pladd", ImportFrame},
    {"bankedit", BankEditPage},
    {"random", [](Studio& s) {
         TFrmclient& w = s.Standalone();
         return GrabNextDialog(s, [&] { w.Sptn_randomClick(); });
     }},
    {"quiz", [](Studio& s) {
         TFrmclient& w = s.Standalone();
         // This screen is a page inside the main window, so the whole window is grabbed;
         // GrabNextDialog would wait for a dialog that does not come.
         w.Sptn_constClick();
         Studio::Settle();
         return w.grab().toImage();
     }},
    {"library", [](Studio& s) {
         TFrmclient& w = s.Standalone();
         w.SpeedButton10Click();
         Studio::Settle();
         return w.grab().toImage();
     }},
    {"lists", [](Studio& s) {
         TFrmclient& w = s.Standalone();
         w.Sptn_pladdClick();
         auto* frame = qobject_cast<TFramepladd*>(w.PladdFrame.data());
         return frame ? GrabNextDialog(s, [&] { frame->SpeedButton9Click(); }) : QImage();
     }},
};

// ---------------------------------------------------------------------------------------------
// The document

QFont CjkFont(double points, bool bold = false, bool mono = false) {
    // Families are tried in order: monospaced text falls back to the proportional sans font, other
    // text to the serif one.
    QFont f;
    f.setFamilies(mono ? QStringList{QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans CJK SC")}
                       : QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Fonts, heading sizes, page breaks before chapters, code blocks, tables and picture widths.
void Dress(QTextDocument& doc, double textWidth) {
    // Needs the page size and the picture resources to be set already, and has to run before
    // Headings(), because margins, line heights and page breaks decide on which page a heading
    // lands.
    const QColor accent(0x1F, 0x4E, 0x79);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        // The selection covers the block's text, so the merged character format reaches all of it
        // while properties the new format doesn't set, such as a link target, stay.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextBlockFormat bf = b.blockFormat();
        const int level = bf.headingLevel();
        if (level > 0) {
            QTextCharFormat cf;
            cf.setFont(CjkFont(level == 1 ? 18 : level == 2 ? 14 : 12, true));
            cf.setForeground(accent);
            c.mergeCharFormat(cf);
            bf.setTopMargin(level == 1 ? 0 : 14);
            bf.setBottomMargin(8);
            // The first block is left out because the body starts on a fresh page anyway; a break
            // there could only add an empty one.
            if (level == 1 && b != doc.begin()) bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            // setBlockFormat replaces the whole format. That is why bf starts as a copy of the
            // block's own: a fresh one would lose the heading level that Headings() looks for.
            QTextCursor(b).setBlockFormat(bf);
        } else if (bf.hasProperty(QTextFormat::BlockCodeFence) || bf.nonBreakableLines()) {
            // A code line is known by its fence property or by its non-breakable lines.
            QTextCharFormat cf;
            cf.setFont(CjkFont(9, false, true));
            c.mergeCharFormat(cf);
            bf.setBackground(QColor(0xF2, 0xF4, 0xF7));
            bf.setLeftMargin(12);
            QTextCursor(b).setBlockFormat(bf);
        } else if (kCaption.match(b.text()).hasMatch()) {
            QTextCharFormat cf;
            cf.setFont(CjkFont(9));
            cf.setForeground(QColor(0x44, 0x44, 0x44));
            c.mergeCharFormat(cf);
            bf.setAlignment(Qt::AlignHCenter);
            bf.setBottomMargin(10);
            QTextCursor(b).setBlockFormat(bf);
        } else {
            // Paragraphs holding a picture also come through here and get this line height; the
            // picture pass below sets them back to 100 percent.
            bf.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
            bf.setBottomMargin(4);
            QTextCursor(b).setBlockFormat(bf);
        }
    }
    // Pictures: no wider than the text, centred. Collected first, since a new format may split fragments.
    struct Picture {
        // Character positions stay valid while the formats are changed, since no text is inserted
        // or removed.
        int position, length;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                pictures.push_back({it.fragment().position(), it.fragment().length(),
                                    it.fragment().charFormat().toImageFormat()});
    for (Picture& pic : pictures) {
        // The lookup uses the image name from the source, "shot:main" for example, which is the
        // URL main registered. A picture without a resource keeps its format.
        const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(pic.format.name())).value<QImage>();
        if (image.isNull()) continue;
        // A window grabbed at 960 by 600 would get 720, more than the text width of about 642, so
        // it is drawn about 642 by 401. A dialog 400 wide stays below the limit and gets 300.
        const double w = std::min(textWidth, image.width() * 0.75);
        pic.format.setWidth(w);
        pic.format.setHeight(w * image.height() / image.width());
        QTextCursor c(&doc);
        c.setPosition(pic.position);
        c.setPosition(pic.position + pic.length, QTextCursor::KeepAnchor);
        // The edited copy of the picture's own format goes back, since that format also carries
        // the image name.
        c.setCharFormat(pic.format);
        QTextBlockFormat centred = c.blockFormat();
        centred.setAlignment(Qt::AlignHCenter);
        centred.setLineHeight(100, QTextBlockFormat::ProportionalHeight);   // no extra space under the picture
        centred.setTopMargin(6);
        c.setBlockFormat(centred);
    }
    // Tables are frames of the document. Only direct children of the root are visited, so a table
    // nested in another frame keeps its look.
    for (QTextFrame* f : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(f);
        if (!table) continue;
        QTextTableFormat tf = table->format();
        tf.setBorder(0.6);
        tf.setBorderBrush(QColor(0x88, 0x99, 0xAA));
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setCellPadding(4);
        tf.setCellSpacing(0);
        tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        tf.setTopMargin(4);
        tf.setBottomMargin(8);
        tf.setHeaderRowCount(1);   // repeated at the top of every page the table runs onto
        table->setFormat(tf);
        // Shades the first row, the same row that is declared as the header above.
        for (int col = 0; col < table->columns(); ++col) {
            QTextTableCell cell = table->cellAt(0, col);
            QTextCharFormat cf = cell.format();
            cf.setBackground(QColor(0xD6, 0xE0, 0xED));
            cell.setFormat(cf);
        }
    }
}

struct Heading {
    int level;
    QString text;
    int page;   // 0-based page of the body
};

// Gives the chapters and sections in document order; deeper levels are left out of the contents.
// The layout must be final: a later change of format or page size would make the page numbers
// wrong.
std::vector<Heading> Headings(QTextDocument& doc, double pageHeight) {
    std::vector<Heading> out;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const int level = b.blockFormat().headingLevel();
        if (level < 1 || level > 2) continue;
        const QRectF r = layout->blockBoundingRect(b);
        // The added unit absorbs rounding at a page's top edge. With pages 900 high, a heading at
        // 1799.8 would count as page 1 without it; 1800.8 / 900 gives page 2.
        out.push_back({level, b.text().trimmed(), int((r.top() + 1) / pageHeight)});
    }
    return out;
}

// The contents: one line per chapter and section with its page number.
QString ContentsHtml(const std::vector<Heading>& headings, int firstBodyPage) {
    QString html = QStringLiteral("<h1 align=\"center\">目　录</h1><table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\">");
    for (const Heading& h : headings) {
        const QString style = h.level == 1 ? QStringLiteral("font-weight:bold; padding-top:6px")
                                           : QStringLiteral("padding-left:24px");
        // The heading is escaped so that "<" or "&" in it shows as text. Its page is 0-based, so
        // page 0 prints as firstBodyPage itself.
        html += QStringLiteral("<tr><td style=\"%1\">%2</td><td align=\"right\" width=\"40\">%3</td></tr>")
                    .arg(style, h.text.toHtmlEscaped())
                    .arg(firstBodyPage + h.page);
    }
    return html + QStringLiteral("</table>");
}

// Draws outside the body, in the margins, so the caller must have no clip left on the painter;
// DrawDocumentPage restores its own. Font and pen are put back at the end.
void DrawPageFrame(QPainter& p, const QRectF& body, int pageNumber, bool header) {
    p.save();
    p.setFont(CjkFont(8));
    p.setPen(QColor(0x66, 0x66, 0x66));
    const double line = p.fontMetrics().height();
    if (header) {
        // Distances are in text lines of the small font: the header text takes the space from 2.2
        // to 1.2 lines above the body, the rule runs 1 line above it, and the page number starts 1
        // line below it.
        p.drawText(QRectF(body.left(), body.top() - 2.2 * line, body.width(), line), Qt::AlignRight,
                   kProgram + QStringLiteral(" ") + kVersion + QStringLiteral(" 用户手册"));
        p.drawLine(QPointF(body.left(), body.top() - 1.0 * line), QPointF(body.right(), body.top() - 1.0 * line));
    }
    p.drawText(QRectF(body.left(), body.bottom() + 1.0 * line, body.width(), line), Qt::AlignHCenter,
               QStringLiteral("— %1 —").arg(pageNumber));
    p.restore();
}

// Draws page `index` of a paginated document into the body rectangle.
void DrawDocumentPage(QPainter& p, QTextDocument& doc, const QRectF& body, int index) {
    const double h = doc.pageSize().height();
    p.save();
    // The document is one tall strip with its pages stacked. For index 2 and pages 900 high, the
    // strip from 1800 to 2700 is moved up onto the body.
    p.translate(body.left(), body.top() - index * h);
    QAbstractTextDocumentLayout::PaintContext ctx;
    // The clip is in strip coordinates, as the translation is already in force. It keeps parts of
    // the neighbouring pages out of the margins.
    ctx.clip = QRectF(0, index * h, doc.pageSize().width(), h);
    p.setClipRect(ctx.clip);
    doc.documentLayout()->draw(&p, ctx);
    p.restore();
}

// The title page: the program's name, the version and the main window. Laid out as a text document
// like the rest, so its text reads back from the PDF the same way.
void DrawTitlePage(QPainter& p, QPaintDevice& device, const QRectF& body, const QImage& picture) {
    QTextDocument title;
    title.documentLayout()->setPaintDevice(&device);
    title.setDefaultFont(CjkFont(11));
    title.setDocumentMargin(0);
    title.setPageSize(body.size());
    // With a body about 642 wide the picture gets about 514, and a 960 by 600 window then 321 in
    // height.
    const double pictureWidth = body.width() * 0.8;
    if (!picture.isNull()) title.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("shot:title")), picture);
    const QString html =
        QStringLiteral("<div align=\"center\"><p style=\"margin-top:%1px\"></p>"
                       "<p style=\"font-size:30pt; font-weight:bold; color:#1F4E79\">%2</p>"
                       "<p style=\"font-size:20pt; color:#1F4E79\">用户手册</p>"
                       "<p style=\"font-size:14pt; margin-bottom:30px\">版本 %3（网络版与单机版）</p>%4"
                       "<p style=\"margin-top:60px; font-size:11pt; color:#444444\">供教师、考生和服务端管理员使用</p></div>")
            .arg(int(body.height() * 0.12))
            .arg(kProgram, kVersion,
                 picture.isNull() ? QString()
                                  : QStringLiteral("<p><img src=\"shot:title\" width=\"%1\" height=\"%2\"></p>")
                                        .arg(int(pictureWidth))
                                        .arg(int(pictureWidth * picture.height() / picture.width())));
    title.setHtml(html);
    p.save();
    p.translate(body.topLeft());
    title.drawContents(&p, QRectF(QPointF(0, 0), body.size()));
    p.restore();
}

// The Chinese fonts draw a radical (U+2E80..U+2FDF) and the ideograph it stands for with one glyph,
// and the PDF writer names each glyph by the lowest character it has: searching or copying "用户"
// would then find "⽤⼾". Each such radical is named by its ideograph instead, in the ToUnicode maps
// of the written file. The hex codes keep their length, so no offset in the file moves.
QByteArray ReadableText(QByteArray pdf, const QFont& font) {
    // The glyph numbers have to come from the font the body text is set in. If it can't be loaded,
    // the file is left as written, with only its search text affected.
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid()) return pdf;
    std::map<quint32, char32_t> ideographOf;   // glyph -> first ideograph drawn with it
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) {
        const QList<quint32> g = raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
        // Glyph 0 stands for a character the font lacks and is skipped, or unrelated characters
        // would be taken for the same one. emplace keeps the first entry, so the lowest ideograph
        // wins.
        if (g.size() == 1 && g[0] != 0) ideographOf.emplace(g[0], c);
    }
    std::map<QByteArray, QByteArray> rename;   // "<2F64>" -> "<7528>"
    for (char32_t c = 0x2E80; c <= 0x2FDF; ++c) {
        const QList<quint32> g = raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
        const auto it = g.size() == 1 ? ideographOf.find(g[0]) : ideographOf.end();
        if (it == ideographOf.end()) continue;
        // Both ranges lie within four hex digits, so key and value are six bytes each. Upper case
        // matters because the bytes are compared exactly.
        rename[QStringLiteral("<%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper().toLatin1()] =
            QStringLiteral("<%1>").arg(uint(it->second), 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    }
    // Replacing is confined to the stretches between begincmap and endcmap, so that the same six
    // bytes elsewhere in the file, in picture data for instance, stay untouched.
    for (qsizetype from = 0;;) {
        const qsizetype begin = pdf.indexOf("begincmap", from);
        if (begin < 0) break;
        const qsizetype end = pdf.indexOf("endcmap", begin);
        if (end < 0) break;
        // The radicals' codes all begin with 2, so "<2" finds each candidate. Since a replacement
        // has the same length, end and the later offsets still hold.
        for (qsizetype i = pdf.indexOf("<2", begin); i >= 0 && i + 6 <= end; i = pdf.indexOf("<2", i + 1)) {
            const auto it = rename.find(pdf.mid(i, 6));
            if (it != rename.end()) pdf.replace(i, 6, it->second);
        }
        from = end;
    }
    return pdf;
}

// Every picture gets a numbered caption under it, from its alternative text.
QString NumberPictures(const QString& source) {
    // Matches a picture that stands alone on its line; one in the middle of a sentence gets no
    // caption and no number.
    static const QRegularExpression picture(QStringLiteral("^!\\[([^\\]]*)\\]\\((shot:[^)]*)\\)[ \\t]*$"),
                                            QRegularExpression::MultilineOption);
    QString out;
    qsizetype from = 0;
    int n = 0;
    for (auto it = picture.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += source.mid(from, m.capturedEnd() - from);
        out += QStringLiteral("\n\n图 %1　%2\n").arg(++n).arg(m.captured(1));
        from = m.capturedEnd();
    }
    return out + source.mid(from);
}

// The source text with the example block's marker taken out, and the example itself.
QString SplitExample(QString source, QString& example) {
    static const QRegularExpression block(QStringLiteral("```import-example\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = block.match(source);
    if (m.hasMatch()) {
        example = m.captured(1);
        // The last line break belongs to the closing fence; left in, it would give the import
        // frame an empty last line.
        if (example.endsWith(QLatin1Char('\n'))) example.chop(1);
        // Only the marker word goes: the fence remains, so the example is still set as a code
        // block. Without such a block the source is returned unchanged and example keeps the
        // caller's value.
        source.replace(m.capturedStart(), QStringLiteral("```import-example").size(), QStringLiteral("```"));
    }
    return source;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin on construction. A value
    // already set in the environment is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setFont(lq::ProgramFont());
    lq::InstallChineseTranslations();
    // Counted after QApplication was built, because that takes Qt's own options out of argc and
    // argv.
    if (argc != 3) {
        std::fprintf(stderr, "usage: makemanual SOURCE.md OUTPUT.pdf\n");
        return 2;
    }
    const QString sourcePath = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString outPath = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QFile sourceFile(sourcePath);
    if (!sourceFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "makemanual: cannot read %s\n", argv[1]);
        return 1;
    }
    QString example;
    const QString source = SplitExample(QString::fromUtf8(sourceFile.readAll()), example);

    // The pictures the source names.
    std::map<QString, QImage> shots;
    {
        // The inner scope ends the Studio, and with it the windows and the scratch directory,
        // before the PDF is laid out.
        Studio studio(example);
        static const QRegularExpression named(QStringLiteral("\\]\\(shot:([A-Za-z0-9_-]+)\\)"));
        for (auto it = named.globalMatch(source); it.hasNext();) {
            const QString name = it.next().captured(1);
            // A name used several times is made once; its uses share the image. An unknown name or
            // a failed shot ends the run before the output is touched.
            if (shots.count(name)) continue;
            const auto shot = std::find_if(kShots.begin(), kShots.end(), [&](const Shot& s) { return name == QLatin1String(s.name); });
            if (shot == kShots.end()) {
                std::fprintf(stderr, "makemanual: no picture named %s\n", qPrintable(name));
                return 1;
            }
            QImage image = shot->make(studio);
            if (image.isNull()) {
                std::fprintf(stderr, "makemanual: the picture %s could not be made\n", qPrintable(name));
                return 1;
            }
            // This format has no alpha channel, so the pictures go into the PDF opaque.
            shots[name] = image.convertToFormat(QImage::Format_RGB32);
        }
    }

    QDir().mkpath(QFileInfo(outPath).absolutePath());
    // The PDF is built beside its target, so an earlier manual stays in place until the new one is
    // complete.
    const QString partial = outPath + QStringLiteral(".part");
    QPdfWriter writer(partial);
    // At this resolution the area inside the margins, 170 by 255 mm, measures about 642 by 963
    // units, the size both documents are laid out to.
    writer.setResolution(96);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 22, 20, 20),
                                     QPageLayout::Millimeter));
    writer.setTitle(kProgram + QStringLiteral(" ") + kVersion + QStringLiteral(" 用户手册"));
    writer.setCreator(kProgram);
    // Starts at 0,0 because the painter's origin is the corner inside the margins, not that of the
    // sheet. The page header therefore gets negative y values.
    const QRectF body(QPointF(0, 0), QSizeF(writer.pageLayout().paintRectPixels(writer.resolution()).size()));

    QTextDocument doc;
    // The layout measures fonts against the writer; with the screen's metrics, line breaks and
    // page counts could differ from what is printed.
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setDefaultFont(CjkFont(10.5));
    doc.setDocumentMargin(0);
    doc.setMarkdown(NumberPictures(source));   // (this clears the resources: the pictures come after)
    for (const auto& [name, image] : shots)
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("shot:") + name), image);
    doc.setPageSize(body.size());
    Dress(doc, body.width());

    QTextDocument contents;
    contents.documentLayout()->setPaintDevice(&writer);
    contents.setDefaultFont(CjkFont(10.5));
    contents.setDocumentMargin(0);
    contents.setPageSize(body.size());
    const std::vector<Heading> headings = Headings(doc, body.height());
    contents.setHtml(ContentsHtml(headings, 2));
    // The first pass only finds how many pages the contents take. The second has the final numbers
    // and keeps the length, as the rows are the same and the number column has a fixed width. With
    // two contents pages the title is page 1, the contents 2 and 3, and the body starts at 4.
    const int contentsPages = contents.pageCount();
    contents.setHtml(ContentsHtml(headings, 2 + contentsPages));   // the body starts after the contents

    QPainter p;
    if (!p.begin(&writer)) {
        std::fprintf(stderr, "makemanual: cannot write %s\n", qPrintable(partial));
        return 1;
    }
    DrawTitlePage(p, writer, body, shots.count(QStringLiteral("main")) ? shots[QStringLiteral("main")] : QImage());
    // The title page counts as page 1 but shows no number. begin() has already opened it, so
    // newPage() comes before each later page, not after.
    int pageNumber = 1;
    for (int i = 0; i < contents.pageCount(); ++i) {
        writer.newPage();
        DrawDocumentPage(p, contents, body, i);
        DrawPageFrame(p, body, ++pageNumber, false);
    }
    for (int i = 0; i < doc.pageCount(); ++i) {
        writer.newPage();
        DrawDocumentPage(p, doc, body, i);
        // Body page i is numbered 2 + contents pages + i, the same sum the contents print. Adding
        // a page before the body means changing both.
        DrawPageFrame(p, body, ++pageNumber, true);
    }
    // Ending the painter completes the file, which must happen before it is read back below.
    p.end();
    {
        QFile f(partial);
        if (!f.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "makemanual: cannot read back %s\n", qPrintable(partial));
            return 1;
        }
        const QByteArray fixed = ReadableText(f.readAll(), CjkFont(10.5));
        // Written over the old bytes from the start without truncating, which is right only
        // because ReadableText keeps the length. The scope closes the file before it is renamed.
        f.seek(0);
        f.write(fixed);   // the same length
    }
    // QFile::rename does not replace an existing file, so the old manual has to go first.
    QFile::remove(outPath);
    if (!QFile::rename(partial, outPath)) {
        std::fprintf(stderr, "makemanual: cannot write %s\n", qPrintable(outPath));
        return 1;
    }
    // pageNumber has reached the last page and is the total; the picture count is of distinct
    // names.
    std::printf("makemanual: %s, %d pages, %zu pictures\n", qPrintable(outPath), pageNumber, shots.size());
    return 0;
}
