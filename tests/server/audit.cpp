/*
 * Mounts a stopped server's image, walks its tree from the root and turns mismatches with the
 * clients' records into test failures and counts. audit_image files the creates under their parent
 * directories, then checks the root, which starts the lists of directories and files found;
 * walking the directories extends both. File contents are read and checked after the tree, and the
 * appends are tallied last, from marks those checks leave in the shared Walk, so the order of the
 * steps matters. expect_fsck holds the resulting figures against the checker's summary.
 */
#include "audit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "image.h"
#include "process.h"

namespace {

// Takes absolute paths: "/a/b" gives "/a", while "/a" gives "/" and not an empty string.
std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string join(const std::vector<std::string> &pieces) {
    std::string all;
    for (const std::string &p : pieces) all += p;
    return all;
}

// The mounted image, and room for the longest file it can hold.
struct Reader {
    Mounted m;
    std::string buf;
    explicit Reader(const std::string &image) : m(image) {
        if (m.ok())
            buf.resize(size_t(m.ctrl.b_sector.num_block) * size_t(m.ctrl.b_sector.block_size));
    }
};

// The names of a directory, "." and ".." left out.
std::optional<std::vector<std::string>> listing(Reader &r, const std::string &dir) {
    // fat_ls hands back a buffer that the caller frees; it is copied into a string first.
    char *list = nullptr;
    if (fat_ls(r.m.fs, &r.m.ctrl, dir.c_str(), &list) != 0) return std::nullopt;
    std::vector<std::string> names;
    std::string all(list);
    free(list);
    // The names are split at tabs, and the last needs no tab after it: at the end the clamp puts
    // at one past the size, which ends the loop. ".\t..\ta" gives three names, of which "a" is
    // returned.
    for (size_t at = 0; at <= all.size();) {
        const size_t tab = std::min(all.find('\t', at), all.size());
        names.push_back(all.substr(at, tab - at));
        at = tab + 1;
    }
    if (names.size() < 2 || names[0] != "." || names[1] != "..") return std::nullopt;
    names.erase(names.begin(), names.begin() + 2);
    return names;
}

std::optional<std::string> content_of(Reader &r, const std::string &path) {
    // The buffer is as large as all the volume's blocks together, so one read from offset 0 takes
    // a whole file.
    const int n = fat_read(r.m.fs, &r.m.ctrl, path.c_str(), 0, int(r.buf.size()), r.buf.data());
    if (n < 0) return std::nullopt;
    return r.buf.substr(0, size_t(n));
}

struct Walk {
    const Swarm &s;
    Unanswered rule;
    Reader r;
    AuditFigures f{};
    // These point into the swarm's own records, so the swarm must outlive the walk.
    std::map<std::string, std::vector<const Create *>> creates{};  // by parent, as asked
    std::vector<std::string> dirs_found{};
    std::vector<std::string> files_found{};
    std::map<std::string, std::string> contents{};
    std::vector<std::vector<bool>> seen{};  // per client, per sequence number
};

// Whether a create without a reply may be found in the image.
bool may_be_there(const Walk &w, const Create &c) {
    return c.outcome == Outcome::acked ||
           (c.outcome == Outcome::unanswered && w.rule == Unanswered::either);
}

// A directory recorded here is also queued for audit_image's loop, which goes on to list it.
void found(Walk &w, const Create &c) {
    (c.type == 'D' ? w.dirs_found : w.files_found).push_back(c.path);
    w.f.unanswered_found += c.outcome == Outcome::unanswered;
}

// A client's directory holds its acknowledged names in the order they were
// made and nothing else; only the last create can be unanswered, so a name
// it made stands last.
void check_own_dir(Walk &w, const std::string &dir, const std::vector<std::string> &got) {
    // i moves on only when a name matches, so a create that is missing does not upset the match of
    // later ones. With a acknowledged, b refused and c unanswered, a listing of a, c passes under
    // "either"; under "absent" c is left over and reported by the last loop.
    size_t i = 0;
    for (const Create *c : w.creates[dir]) {
        const bool here = i < got.size() && got[i] == name_of(c->path);
        if (here && may_be_there(w, *c)) {
            found(w, *c);
            i++;
            continue;
        }
        if (c->outcome == Outcome::acked) {
            ADD_FAILURE() << "acknowledged " << c->type << " " << c->path
                          << " not in its directory";
            w.f.lost++;
        }
    }
    for (; i < got.size(); i++)
        ADD_FAILURE() << dir << " holds " << got[i] << ", never acknowledged there";
}

// The root: the shared files first, then the clients' homes in the order
// the server took them.
void check_root(Walk &w, const std::vector<std::string> &got) {
    const size_t shared = size_t(w.s.plan.shared);
    // The shared files have no create record to consult, so they are expected by position, and one
    // that is absent counts as lost.
    for (size_t i = 0; i < shared; i++) {
        if (i < got.size() && got[i] == shared_path(int(i)).substr(1)) {
            w.files_found.push_back(shared_path(int(i)));
            continue;
        }
        ADD_FAILURE() << "the root lacks " << shared_path(int(i));
        w.f.lost++;
    }
    // The clamp keeps the start within a listing shorter than the shared files. The set drops
    // repeats, so a smaller total betrays a duplicate: 2 shared names and 3 homes, two of them
    // alike, make 4 against a listing of 5.
    std::set<std::string> homes(got.begin() + long(std::min(shared, got.size())), got.end());
    if (homes.size() + std::min(shared, got.size()) != got.size())
        ADD_FAILURE() << "a name twice in the root";
    for (const Create *c : w.creates["/"]) {
        // Names are erased as their creates claim them; what remains after the loop belongs to no
        // client.
        const bool here = homes.erase(name_of(c->path)) != 0;
        if (here && may_be_there(w, *c)) {
            found(w, *c);
            continue;
        }
        if (here) ADD_FAILURE() << "the root holds " << c->path << ", never acknowledged";
        if (c->outcome == Outcome::acked) {
            ADD_FAILURE() << "acknowledged D " << c->path << " not in the root";
            w.f.lost++;
        }
    }
    for (const std::string &n : homes) ADD_FAILURE() << "the root holds " << n << ", never made";
}

// Takes a file of appends apart, "<cc:ssss:...>" after "<cc:ssss:...>",
// and holds each against what its client was told.
void check_appends(Walk &w, const std::string &path, const std::string &content) {
    std::map<int, int> last;  // per client, the sequence number seen last here
    for (size_t at = 0; at < content.size();) {
        const size_t end = content.find('>', at);
        if (content[at] != '<' || end == std::string::npos) {
            // With no piece boundary to trust from here on, the rest of the file is not examined;
            // acknowledged appends in it then show up as lost in the final tally.
            ADD_FAILURE() << path << ": bytes of no append at " << at << ": "
                          << content.substr(at, 40);
            return;
        }
        const std::string bytes = content.substr(at, end + 1 - at);
        at = end + 1;
        // In "<03:0012:ab>" the client is read from offset 1 and the sequence number from offset
        // 4, giving 3 and 12.
        const int id = atoi(bytes.substr(1, 2).c_str());
        const int seq = atoi(bytes.substr(4, 4).c_str());
        const bool known = bytes.size() >= 10 && id >= 0 && size_t(id) < w.s.clients.size() &&
                           seq >= 0 && size_t(seq) < w.s.clients[size_t(id)].appends.size();
        const Append *a = known ? &w.s.clients[size_t(id)].appends[size_t(seq)] : nullptr;
        // The two numbers merely find the record; comparing all the bytes and the path is what
        // rejects a damaged piece or one that landed in another file.
        if (a == nullptr || a->bytes != bytes || a->path != path) {
            ADD_FAILURE() << path << ": " << bytes << " was never appended here";
            continue;
        }
        if (a->outcome == Outcome::refused) ADD_FAILURE() << path << ": refused " << bytes;
        if (a->outcome == Outcome::unanswered && w.rule == Unanswered::absent)
            ADD_FAILURE() << path << ": " << bytes << " never taken into service";
        if (w.seen[size_t(id)][size_t(seq)]) ADD_FAILURE() << path << ": twice " << bytes;
        w.seen[size_t(id)][size_t(seq)] = true;
        // Gaps are accepted here, as a refused append leaves one: 5 then 7 passes, 7 then 5 fails.
        // A missing acknowledged append is caught by audit_image instead.
        if (last.count(id) != 0 && last[id] >= seq)
            ADD_FAILURE() << path << ": " << bytes << " after its client's later append";
        last[id] = seq;
    }
}

// A copy holds its acknowledged pieces (and perhaps the one in flight), and
// those are the start of its source.
void check_copy(Walk &w, const std::string &path, const std::string &content, const Copy *cp) {
    if (cp == nullptr) {  // its F had no reply: no piece was ever sent
        EXPECT_EQ(content, "") << path;
        return;
    }
    const std::string done = join(cp->done);
    // The piece in flight must be there whole or not at all: with "ab" acknowledged and "cd"
    // unanswered, "ab" and "abcd" pass and "abc" fails.
    const bool either = w.rule == Unanswered::either && !cp->unanswered.empty();
    w.f.unanswered_found += either && content == done + cp->unanswered;
    if (content != done && !(either && content == done + cp->unanswered)) {
        ADD_FAILURE() << path << ": a copy of " << content.size() << " bytes, " << done.size()
                      << " acknowledged";
        // Counts one loss for the file, however many pieces are missing.
        if (content.size() < done.size()) w.f.lost++;
    }
    // Looks up the source among the contents already read, so a source that was not found or could
    // not be read fails the copy too.
    const auto source = w.contents.find(cp->source);
    if (source == w.contents.end() || source->second.compare(0, content.size(), content) != 0)
        ADD_FAILURE() << path << ": not the start of " << cp->source;
}

void check_files(Walk &w) {
    std::map<std::string, const Copy *> copies;
    for (const ClientRecord &c : w.s.clients)
        for (const Copy &cp : c.copies) copies[cp.dest] = &cp;
    // All files are read before the first check, because a copy may come before its source in the
    // order of paths.
    for (const std::string &path : w.files_found) {
        const std::optional<std::string> content = content_of(w.r, path);
        if (!content) {
            ADD_FAILURE() << path << ": listed, cannot be read";
            continue;
        }
        w.contents[path] = *content;
        w.f.bytes += content->size();
    }
    for (const auto &[path, content] : w.contents) {
        // A name starting with k is held to be a copy. For one without a Copy record the lookup
        // yields a null pointer, which check_copy takes as a file that must be empty.
        if (name_of(path)[0] == 'k') check_copy(w, path, content, copies[path]);
        else check_appends(w, path, content);
    }
}

}  // namespace

AuditFigures audit_image(const std::string &image, const Swarm &s, Unanswered rule) {
    Walk w{.s = s, .rule = rule, .r = Reader(image)};
    if (!w.r.m.ok()) {
        ADD_FAILURE() << image << " does not mount: " << w.r.m.result;
        return w.f;
    }
    for (const ClientRecord &c : s.clients) {
        for (const Create &cr : c.creates) w.creates[parent_of(cr.path)].push_back(&cr);
        // One mark per append, all unset, in the order of the clients; check_appends sets them.
        w.seen.emplace_back(c.appends.size(), false);
    }
    const auto root = listing(w.r, "/");
    if (!root) {
        ADD_FAILURE() << "the root cannot be listed";
        return w.f;
    }
    check_root(w, *root);
    // every directory found is walked, its own subdirectories after it
    for (size_t i = 0; i < w.dirs_found.size(); i++) {
        // Taken by value: check_own_dir may append to dirs_found, and a reference into it could
        // dangle once the vector grows.
        const std::string dir = w.dirs_found[i];
        const auto names = listing(w.r, dir);
        if (!names) {
            ADD_FAILURE() << dir << ": listed, cannot be listed itself";
            continue;
        }
        check_own_dir(w, dir, *names);
    }
    check_files(w);
    for (const ClientRecord &c : s.clients) {
        for (const Create &cr : c.creates) w.f.unanswered += cr.outcome == Outcome::unanswered;
        for (const Copy &cp : c.copies) w.f.unanswered += !cp.unanswered.empty();
        for (size_t seq = 0; seq < c.appends.size(); seq++) {
            // The marks were laid out by position in s.clients, so a client's id must equal its
            // position there.
            const bool there = w.seen[size_t(c.id)][seq];
            if (c.appends[seq].outcome == Outcome::unanswered) {
                w.f.unanswered++;
                w.f.unanswered_found += there;
            }
            // Refused appends end here; one found in a file was already reported by check_appends.
            if (c.appends[seq].outcome != Outcome::acked) continue;
            w.f.acked_appends++;
            if (there) continue;
            ADD_FAILURE() << "acknowledged " << c.appends[seq].bytes << " not in "
                          << c.appends[seq].path;
            w.f.lost++;
        }
    }
    // The root is not in dirs_found, hence the one added.
    w.f.directories = 1 + int(w.dirs_found.size());
    w.f.files = int(w.files_found.size());
    return w.f;
}

int expect_fsck(const std::string &dir, const std::string &image_name, const AuditFigures &f,
                bool lost_allowed) {
    const RunResult r = run({bin("dvol_fsck"), image_name}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        // The clamp keeps a last line that has no newline.
        const size_t nl = std::min(r.out.find('\n', at), r.out.size());
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.empty()) {
        ADD_FAILURE() << "dvol_fsck said nothing";
        return -1;
    }
    // The last line is taken as the summary, so the lines before it must be problem reports, and
    // each fails the test unless it is lost space that the caller allows.
    const std::string summary = lines.back();
    lines.pop_back();
    for (const std::string &line : lines)
        if (!lost_allowed || line.find(": lost: ") == std::string::npos)
            ADD_FAILURE() << line;
    const std::string counts = "dvol_fsck: " + image_name + ": " + std::to_string(f.directories) +
                               " directories, " + std::to_string(f.files) + " files, " +
                               std::to_string(f.bytes) + " bytes in files, ";
    // Compares just the start of the summary, up to the bytes in files; what follows is left to
    // the return value.
    EXPECT_EQ(summary.substr(0, counts.size()), counts) << summary;
    // The number after the last ", " is the result: a summary whose last part starts with 3
    // returns 3. Without such a separator the result is -1, as it is for no output.
    const size_t comma = summary.rfind(", ");
    return comma == std::string::npos ? -1 : atoi(summary.c_str() + comma + 2);
}
