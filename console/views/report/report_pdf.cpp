// SPDX-License-Identifier: Apache-2.0
#include "views/report/report_pdf.h"

// qpdf 11 API only (std::shared_ptr throughout), without its transition warning.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "file_hash.h"
#include "platform/temp_files.h"
#include "views/report/report_output.h"

namespace velk {

namespace {

namespace fs = std::filesystem;

// The tags are compared byte for byte, so only these exact lower-case spellings without attributes
// count: a "<table class=...>" or "<TR>" passes through as ordinary text.
constexpr std::string_view TAG_BODY = "<body>";
constexpr std::string_view TAG_TABLE = "<table>";
constexpr std::string_view TAG_TABLE_END = "</table>";
constexpr std::string_view TAG_ROW = "<tr>";
constexpr std::string_view TAG_ROW_END = "</tr>";
// Closes every part but the last; the last part keeps the document's own closing tags, which
// arrive with the final text.
constexpr std::string_view PART_TAIL = "\n</body>\n</html>\n";
// The longest tag looked for: text shorter than this after a "<" waits for the next piece.
constexpr std::size_t LONGEST_TAG = 8;

// True only when the whole tag fits at `at`: a shorter remainder compares unequal, so a tag cut
// off at the end of the pending text never matches.
bool starts_with_at(const std::string& s, std::size_t at, std::string_view tag) {
    return s.compare(at, tag.size(), tag) == 0;
}

// Zero-padded to five digits, so part 3 with ".html" gives "part_00003.html" and the names sort in
// part order.
std::string numbered(const char* stem, std::size_t n, const char* ext) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%05zu%s", stem, n, ext);
    return buf;
}

// Any existing file is truncated; the check after close catches a failed flush, which a check
// after the write alone would miss.
void write_whole(const std::string& path, const std::string& text) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw ReportWriteError("Cannot open " + path + " for writing: " + std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw ReportWriteError("Cannot write " + path + ": " + std::strerror(errno));
}

// The width of `text` in Helvetica at `size` points (the characters of "Page N of M").
double helvetica_width(std::string_view text, double size) {
    // Sums advance widths in thousandths of an em. Example "Page 3 of 10": P 667, seven of "a g e
    // 3 o 1 0" at 556 each (3892), three spaces and "f" at 278 each (1112), 5671 in all; at 8
    // points that is 5671 × 8 / 1000 = 45.37 points.
    double units = 0;
    for (const char c : text) {
        switch (c) {
            case 'P':
                units += 667;
                break;
            case ' ':
            case 'f':
                units += 278;
                break;
            default:
                units += 556;  // digits and "a", "g", "e", "o"
        }
    }
    return units * size / 1000.0;
}

// A PDF literal string: "\", "(" and ")" escaped; bytes outside printable ASCII dropped.
std::string pdf_string(std::string_view text) {
    // The backslash goes before "\", "(" or ")" so the parentheses that delimit the string stay
    // balanced; tabs, newlines and every byte outside 0x20–0x7e, such as UTF-8 sequences, are left
    // out.
    std::string out = "(";
    for (const char c : text) {
        if (c == '\\' || c == '(' || c == ')') out += '\\';
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    return out + ")";
}

// A missing or non-numeric box entry reads as 0.
double number_of(QPDFObjectHandle h) { return h.isNumber() ? h.getNumericValue() : 0.0; }

}  // namespace

std::string progress_text(const ReportProgress& p) {
    switch (p.stage) {
        case ReportProgress::Stage::Gathering:
            return "Gathering rows: " + std::to_string(p.rows);
        case ReportProgress::Stage::Gathered:
            return "Rows gathered: " + std::to_string(p.rows);
        case ReportProgress::Stage::Written: {
            const std::string rows =
                "Document written: " + std::to_string(p.rows) + (p.rows == 1 ? " row" : " rows");
            if (p.parts == 0) return rows;
            return rows + " in " + std::to_string(p.parts) + (p.parts == 1 ? " part" : " parts");
        }
        case ReportProgress::Stage::Converted:
            return "Part " + std::to_string(p.part) + " of " + std::to_string(p.parts) +
                   " converted";
        case ReportProgress::Stage::Joined:
            return "Parts joined: " + std::to_string(p.pages) + (p.pages == 1 ? " page" : " pages");
    }
    // Reached only for a stage value outside the enumeration; the text is then empty.
    return {};
}

// A limit of 0 is raised to 1, so a cut becomes due after at least one data row.
ReportPartSplitter::ReportPartSplitter(std::size_t rows_per_part, PartFn on_part)
    : limit_(std::max<std::size_t>(rows_per_part, 1)), on_part_(std::move(on_part)) {}

// Text is only appended here; scan(false) moves what it can decide on into part_ and leaves an
// undecided tail in pending_.
void ReportPartSplitter::feed(std::string_view text) {
    pending_.append(text);
    scan(false);
}

// With final set, scan no longer holds back a short tail after "<", so every recognised tag is
// handled. Whatever scan left goes into the last part as is; when "<body>" never appeared, that is
// the whole text. An empty document emits nothing and leaves parts() at 0.
void ReportPartSplitter::finish() {
    scan(true);
    part_ += pending_;
    pending_.clear();
    if (!part_.empty()) {
        on_part_(part_);
        ++parts_;
    }
    part_.clear();
}

// Closes the part in progress as a complete HTML document, hands it to on_part_, and starts the
// next part from the saved head. Inside a table, "</table>" ends this part and the next reopens
// the table with the same header row, so each part's table has its column headings.
void ReportPartSplitter::cut(bool inside_table) {
    if (inside_table) part_ += TAG_TABLE_END;
    part_ += PART_TAIL;
    on_part_(part_);
    ++parts_;
    part_ = head_;
    part_ += '\n';
    if (inside_table) {
        part_ += TAG_TABLE;
        part_ += header_row_;
    }
    rows_in_part_ = 0;
    cut_due_ = false;
}

void ReportPartSplitter::scan(bool final) {
    std::size_t at = 0;  // pending_[0, at) has been moved into part_
    // The head is everything up to and including the first "<body>"; until it has arrived nothing
    // is moved, so a head split across feed calls is found once it is complete.
    if (!have_head_) {
        const std::size_t body = pending_.find(TAG_BODY);
        if (body == std::string::npos) return;  // the head is not complete yet
        head_ = pending_.substr(0, body + TAG_BODY.size());
        part_ = head_;
        at = head_.size();
        have_head_ = true;
    }
    while (true) {
        // Text without "<" can be moved at once, because no recognised tag can start inside it.
        const std::size_t lt = pending_.find('<', at);
        if (lt == std::string::npos) {
            part_.append(pending_, at, std::string::npos);
            at = pending_.size();
            break;
        }
        // Fewer than LONGEST_TAG bytes after "<" may be a tag cut by a piece boundary, such as
        // "</ta" at the end of a piece. The text before it is moved, and the "<" waits in pending_
        // for the next feed.
        if (!final && pending_.size() - lt < LONGEST_TAG) {
            part_.append(pending_, at, lt - at);
            at = lt;
            break;
        }
        part_.append(pending_, at, lt - at);
        at = lt;
        // A new table starts with its header still to be read; header_start_ marks where its text
        // begins in part_, right after "<table>".
        if (starts_with_at(pending_, lt, TAG_TABLE)) {
            part_ += TAG_TABLE;
            at += TAG_TABLE.size();
            in_table_ = true;
            header_done_ = false;
            header_start_ = part_.size();
        } else if (starts_with_at(pending_, lt, TAG_ROW)) {
            // The cut happens when the row after the one that filled the part opens, not at that
            // row's end. A table that ends exactly at the limit is therefore cut after "</table>"
            // instead, and no part ends with an empty reopened table.
            if (in_table_ && header_done_ && cut_due_) cut(true);
            part_ += TAG_ROW;
            at += TAG_ROW.size();
        } else if (starts_with_at(pending_, lt, TAG_ROW_END)) {
            part_ += TAG_ROW_END;
            at += TAG_ROW_END.size();
            // The first "</tr>" of a table closes its header row. header_row_ then holds
            // everything from after "<table>" up to this tag, and that row is not counted.
            if (in_table_ && !header_done_) {
                header_row_ = part_.substr(header_start_);
                header_done_ = true;
            } else if (in_table_) {
                ++rows_;
                if (++rows_in_part_ >= limit_) cut_due_ = true;
            }
        } else if (starts_with_at(pending_, lt, TAG_TABLE_END)) {
            part_ += TAG_TABLE_END;
            at += TAG_TABLE_END.size();
            in_table_ = false;
            // A full part that ends with its table: the cut comes right after it.
            if (cut_due_) cut(false);
        } else {
            // Any other "<" is copied alone and scanning resumes after it, so the rest of an
            // unrecognised tag passes through as text.
            part_ += '<';
            at += 1;
        }
    }
    // Only the undecided tail stays; text already copied into part_ never remains in pending_.
    pending_.erase(0, at);
}

std::size_t join_pdf_parts(const std::vector<std::string>& part_pdfs, const std::string& out_path,
                           const std::string& footer_left) {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper out_pages(out);
    // The sources stay open until the joined file is written: their pages' streams are read then.
    std::vector<std::unique_ptr<QPDF>> sources;
    // Each part's pages are appended in file order (false adds at the end). processFile throws on
    // a part it cannot read, and that leaves this function.
    for (const auto& path : part_pdfs) {
        auto source = std::make_unique<QPDF>();
        source->processFile(path.c_str());
        for (auto& page : QPDFPageDocumentHelper(*source).getAllPages())
            out_pages.addPage(page, false);
        sources.push_back(std::move(source));
    }

    std::vector<QPDFPageObjectHelper> pages = out_pages.getAllPages();
    // M in "Page N of M" is the count of joined pages, read after every part has been added.
    const std::size_t total = pages.size();
    // One font object, made indirect, is shared by every page's resources under the name
    // /VelkFooter.
    QPDFObjectHandle font = out.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    constexpr double FONT_SIZE = 8;
    constexpr double SIDE = 36;    // points from the page's left and right edges
    constexpr double BOTTOM = 14;  // the baseline, in the converter's bottom margin
    for (std::size_t i = 0; i < total; ++i) {
        QPDFPageObjectHelper& page = pages[i];
        QPDFObjectHandle box = page.getMediaBox(true);
        // Without a four-item media box, the page is taken to start at the origin and be 612
        // points wide.
        double x0 = 0, y0 = 0, x1 = 612;
        if (box.isArray() && box.getArrayNItems() == 4) {
            x0 = number_of(box.getArrayItem(0));
            y0 = number_of(box.getArrayItem(1));
            x1 = number_of(box.getArrayItem(2));
        }
        // Fetched with copy_if_shared set, so a dictionary the page inherits or shares is copied
        // onto this page before the font is added.
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        QPDFObjectHandle fonts = resources.getKey("/Font");
        if (!fonts.isDictionary()) {
            fonts = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", fonts);
        }
        fonts.replaceKey("/VelkFooter", font);

        const std::string number =
            "Page " + std::to_string(i + 1) + " of " + std::to_string(total);
        // The stamp first uses "Q" to restore the state saved by the "q" placed before the page's
        // contents. It then draws both footer texts in 40% grey, BOTTOM points above the box's
        // lower edge. The number is right-aligned: on a 612-point page, "Page 3 of 10" at 8 points
        // starts at 612 − 36 − 45.37 = 530.63.
        char stamp[512];
        std::snprintf(stamp, sizeof stamp,
                      "Q\nq 0.4 g BT /VelkFooter %.0f Tf %.2f %.2f Td %s Tj ET BT /VelkFooter %.0f "
                      "Tf %.2f %.2f Td %s Tj ET Q\n",
                      FONT_SIZE, x0 + SIDE, y0 + BOTTOM, pdf_string(footer_left).c_str(), FONT_SIZE,
                      x1 - SIDE - helvetica_width(number, FONT_SIZE), y0 + BOTTOM,
                      pdf_string(number).c_str());
        // The page's own drawing in a saved state, so the stamp starts from the default one.
        page.addPageContents(QPDFObjectHandle::newStream(&out, "q\n"), true);
        // Appended after the page's contents, so the footer is drawn over the page.
        page.addPageContents(QPDFObjectHandle::newStream(&out, stamp), false);
    }

    QPDFWriter writer(out, out_path.c_str());
    // Object streams are generated, packing the many small objects of the joined pages into
    // compressed streams.
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    return total;
}

std::size_t report_row_count(const ReportData& d) {
    return d.vault_files.size() + d.printing.size() + d.media.size() + d.storyline.size() +
           d.checks.size() + d.accounts.size();
}

// A failed piece throws out of the callback, which stops write_report_html part way; the last
// check catches an error on the flush at close.
void write_report_html_file(const std::string& path, const ReportData& data) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw ReportWriteError("Cannot open " + path + " for writing: " + std::strerror(errno));
    write_report_html(data, [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out) throw ReportWriteError("Cannot write " + path + ": " + std::strerror(errno));
    });
    out.close();
    if (!out) throw ReportWriteError("Cannot write " + path + ": " + std::strerror(errno));
}

std::string write_report_digest(const std::string& path) {
    const std::string digest = sha256_file(path);
    // Only the file name goes into the line, so the check runs from the file's own folder;
    // write_whole replaces any earlier digest file.
    const std::string line = digest + "  " + fs::path(path).filename().string() + "\n";
    write_whole(path + ".sha256", line);
    return digest;
}

ReportPdfResult make_report_pdf(const ReportData& data, ProcessRunner& runner,
                                const std::string& converter, const std::string& temp_html,
                                const std::string& pdf_path, const std::string& temp_dir,
                                bool as_root, const ReportPdfSettings& settings,
                                const std::atomic<bool>* cancel,
                                const ReportProgressFn& progress) {
    // A null `cancel` means nothing can cancel.
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    // work names every part file; it lives until the join has read the part PDFs.
    const PrivateDir work(temp_dir, "velk_report_parts_", "Cannot create a working directory");

    // One pass over the document: the whole into the temporary HTML, the parts beside it.
    std::vector<std::string> part_html;
    {
        std::ofstream whole(fs::path(temp_html), std::ios::binary | std::ios::trunc);
        if (!whole) throw ReportWriteError("Cannot open " + temp_html + " for writing: " +
                                           std::strerror(errno));
        // Each part is written as soon as the splitter emits it, named from the count so far, so
        // the first is part_00001.html.
        ReportPartSplitter splitter(settings.rows_per_part, [&](const std::string& part) {
            part_html.push_back(work.file(numbered("part", part_html.size() + 1, ".html")));
            write_whole(part_html.back(), part);
        });
        write_report_html(data, [&](std::string_view piece) {
            // Checked once per piece, so a cancel stops the writing within one piece.
            if (cancelled()) throw ReportCancelled();
            whole.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            if (!whole) throw ReportWriteError("Cannot write " + temp_html + ": " +
                                               std::strerror(errno));
            splitter.feed(piece);
        });
        // Must follow write_report_html: without it the last part is never written, and rows() and
        // parts() fall short.
        splitter.finish();
        whole.close();
        if (!whole) throw ReportWriteError("Cannot write " + temp_html + ": " + std::strerror(errno));
        if (progress)
            progress({ReportProgress::Stage::Written, splitter.rows(), 0, splitter.parts(), 0});
    }
    // A cancel between the writing and the conversion still throws.
    if (cancelled()) throw ReportCancelled();

    ReportPdfResult result;
    const std::size_t n = part_html.size();
    result.parts = n;
    // This happens only when the splitter was fed no text.
    if (n == 0) {
        result.error = "The document has no content to convert";
        return result;
    }
    std::vector<std::string> part_pdf(n);
    for (std::size_t i = 0; i < n; ++i) part_pdf[i] = work.file(numbered("part", i + 1, ".pdf"));

    // The parts side by side; the first failure stops the others.
    unsigned jobs = settings.jobs ? settings.jobs : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which is taken as 1; there are never more workers than
    // parts. With 8 cores and 3 parts there are 3 workers; with a jobs setting of 16 and 5 parts
    // there are 5.
    jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs ? jobs : 1, 1, n));
    // halt is shared by the workers and every conversion and is set on the first failure or on a
    // cancel; next, done, running and failure change only under m.
    std::atomic<bool> halt{false};
    std::mutex m;
    std::condition_variable changed;
    // running starts at jobs and each worker lowers it on exit, so the wait below ends only after
    // every worker has left its loop.
    std::size_t next = 0, done = 0, running = jobs;
    std::optional<std::string> failure;
    std::vector<std::thread> workers;
    workers.reserve(jobs);
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            while (true) {
                std::size_t i;
                {
                    std::lock_guard lock(m);
                    // Parts are claimed in index order under the lock, so none is converted twice.
                    // A halt stops further claims; conversions already running are handed &halt.
                    if (halt.load() || next >= n) break;
                    i = next++;
                }
                std::optional<std::string> error;
                try {
                    error = convert_to_pdf(runner, converter, part_html[i], part_pdf[i],
                                           work.path(), as_root, settings.part_time_limit, &halt);
                } catch (const std::exception& e) {
                    // An exception from a conversion becomes that part's error, so none escapes
                    // the thread.
                    error = std::string(e.what());
                }
                std::lock_guard lock(m);
                if (error) {
                    // Only the first error is kept, naming its part, such as "Part 2 of 5: ...".
                    // Errors after a cancel are not recorded, since the cancel is reported
                    // instead.
                    if (!failure && !cancelled())
                        failure = "Part " + std::to_string(i + 1) + " of " + std::to_string(n) +
                                  ": " + *error;
                    halt = true;
                } else {
                    ++done;
                }
                changed.notify_all();
            }
            std::lock_guard lock(m);
            --running;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(m);
        std::size_t told = 0;
        while (running > 0) {
            // The wait times out every 100 ms, so a cancel is noticed even while no part finishes;
            // it then sets halt for the workers.
            changed.wait_for(lock, std::chrono::milliseconds(100));
            if (cancelled()) halt = true;
            // told catches up with done, giving one Converted report per finished part. "Part 2 of
            // 3 converted" therefore means two parts are finished, in any order.
            while (told < done) {
                ++told;
                if (progress) {
                    // Told without the lock: the callback may take its time.
                    lock.unlock();
                    progress({ReportProgress::Stage::Converted, 0, told, n, 0});
                    lock.lock();
                }
            }
        }
    }
    // Every worker has already left its loop, so these joins do not wait on conversions.
    for (auto& w : workers) w.join();

    // A cancel is checked before a failure, so a run cancelled while a part failed is reported as
    // cancelled.
    if (cancelled()) {
        result.cancelled = true;
        result.error = "Report cancelled";
        return result;
    }
    if (failure) {
        result.error = failure;
        return result;
    }

    // Joined into a new file beside the chosen one and renamed onto it: the chosen path never
    // holds half a PDF.
    const std::optional<std::string> staged = new_staging_file(pdf_path);
    if (!staged) {
        result.error = "Cannot create a file beside " + pdf_path + ": " + std::strerror(errno);
        return result;
    }
    const std::string& staging = *staged;
    // An exception from the join or the rename removes the staging file and becomes the result's
    // error; pdf_path keeps what it held before.
    try {
        result.pages = join_pdf_parts(part_pdf, staging, "Generated: " + format_datetime_us(data.generated));
        std::error_code ec;
        fs::rename(staging, pdf_path, ec);
        if (ec) throw std::runtime_error("Cannot move the PDF to " + pdf_path + ": " + ec.message());
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(staging, ec);
        result.error = std::string("Joining the parts failed: ") + e.what();
        return result;
    }
    // Joined is told only after the rename has put the PDF in place.
    if (progress) progress({ReportProgress::Stage::Joined, 0, 0, n, result.pages});
    return result;
}

}  // namespace velk
