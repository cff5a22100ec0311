// The toolkit session: construction and destruction, start-up, registries of live
// objects, the MIME name space and the process-wide data that goes with the session.
#include "toolkit/session/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "toolkit/session/pool.h"
#include "toolkit/session/post_capture.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/charset.h"
#include "zvp/environment.h"
#include "zvp/view.h"

// The constructor does not set this pointer, the caller does. The destructor resets it only when
// it points to the session being destroyed.
ZADLsiSession *gSession_ = nullptr;
char version_string_brief[256];
char version_string_long[256];
char temp_directory[257];
WORD temp_directory_len = 0;
WORD GlobalSuppressMessages = 0;
WORD debug_level = 0;
DWORD global_client_preference = 0;
WORD (*ControlBreak)(void) = nullptr;
// A subsystem must fill its link entry before it registers its first object: PushFront drops an
// object without an accessor, and the destructor would then not find it.
ZADLsiSessionHooks gSessionHooks = {};

namespace {
// Test hook (post_capture.h): where posted texts also go; unset in the product.
TavixPostCapture gPostCapture = nullptr;
void *gPostCaptureContext = nullptr;
}  // namespace

void TavixPostMessage(const char *text) {
    if (gPostCapture && text) gPostCapture(text, gPostCaptureContext);
}

// A null capture turns forwarding off again. The context is handed back unchanged with each text,
// so it must outlive the capture.
void TavixTestCapturePostedMessages(TavixPostCapture capture, void *ctx) {
    gPostCapture = capture;
    gPostCaptureContext = ctx;
}

namespace {

constexpr double kVersion = 4.3;
constexpr const char *kSessionFileTag = "lsxsessi";
constexpr int kWarmLine = 427;

// Copies at most N - 1 bytes and terminates the result, so a longer source is cut: 300 characters
// into a 257-byte array leave 256 and the NUL. The source needs no NUL of its own but must not
// overlap the target.
template <size_t N>
void CopyText(char (&dst)[N], std::string_view src) {
    size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Taking a reference keeps an array's full size in sizeof. Given a pointer field, it clears the
// pointer and not what it points to.
template <typename T>
void Zero(T &field) {
    std::memset(static_cast<void *>(&field), 0, sizeof field);
}

// Registry operations over a list linked through a field of the object.
template <typename T>
void PushFront(T *&head, T **(*link)(T *), T *object) {
    // The object must not be listed already; pushing the current head again would link it to
    // itself and make the list endless.
    if (!object || !link) return;
    *link(object) = head;
    head = object;
}

template <typename T>
void Unlink(T *&head, T **(*link)(T *), T *object) {
    if (!object || !link) return;
    // The cursor points at the link that leads to an object, not at the object, so the head needs
    // no special case. Removing B from A, B, C stops at A's link and stores C there.
    for (T **at = &head; *at; at = link(*at)) {
        if (*at == object) {
            *at = *link(object);
            return;
        }
    }
}

// Deletes every object still listed; each object's destructor unlinks it.
template <typename T>
void DeleteAll(T *&head, T **(*link)(T *), void (*destroy)(T *)) {
    while (T *object = head) {
        // The successor is read first because the object's memory may be gone after destroy.
        T *next = link ? *link(object) : nullptr;
        if (destroy) destroy(object);
        // Only the pointer value is compared here. If the destructor unlinked the object, head has
        // already moved on and must stay as it is; otherwise this step is what lets the loop end,
        // also when destroy is unset.
        if (head == object) head = next;  // not unlinked by its destructor
    }
}

}  // namespace

void _internal_SESS::InitializeVariables() {
    // The defaults must follow the memset or they would be wiped. Clearing the whole object this
    // way also requires its members to stay plain data and pointers; a member with a constructor
    // would be destroyed by it.
    std::memset(static_cast<void *>(this), 0, sizeof *this);
    keep_locked = 1;
    pabid_base = 50;
}

ZADLsiSession::ZADLsiSession()
    : ready(0), reserved_(0), text_length(0), item_list(nullptr), chunk_list(nullptr), collection_list(nullptr),
      priv(nullptr) {
    text_buffer[0] = '\0';
    CopyText(product_name, "?????");
    priv = new _internal_SESS;
    priv->InitializeVariables();
    InitializeGlobalVariables();
}

ZADLsiSession::~ZADLsiSession() {
    if (gSessionHooks.session_closing) gSessionHooks.session_closing(this);
    // The registered objects go while priv still exists, because the RemoveFrom methods do nothing
    // without it and their destructors unlink through them.
    DeleteAll(item_list, gSessionHooks.item_link, gSessionHooks.delete_item);
    DeleteAll(chunk_list, gSessionHooks.chunk_link, gSessionHooks.delete_chunk);
    DeleteAll(collection_list, gSessionHooks.collection_link, gSessionHooks.delete_collection);
    if (gSession_ == this) gSession_ = nullptr;
    if (!priv) return;
    if (priv->html_package && gSessionHooks.delete_html_package) gSessionHooks.delete_html_package(priv->html_package);
    priv->html_package = nullptr;
    if (priv->link_matching && gSessionHooks.delete_link_matching)
        gSessionHooks.delete_link_matching(priv->link_matching);
    priv->link_matching = nullptr;
    Zero(priv->lm_server);
    Zero(priv->lm_database);
    Zero(priv->lm_view);
    Zero(priv->lm_key_field);
    Zero(priv->lm_result_formula_text);
    priv->match_state = 0;
    priv->match_counter = 0;
    // A view collection kept open between keyed selections ends with the session.
    if (priv->view_collection) NIFCloseCollection(priv->view_collection);
    priv->view_collection = 0;
    // This and the cache clean-up come before the pool is freed, since the cached render inputs
    // and the segment data are pooled blocks.
    CleanupXMLProperties(nullptr);  // the cached render-options block, if any
    priv->cached_render_options = nullptr;
    CleanUpCachedStuff(nullptr);
    TavixDeallocateAndFreeAll(this, 0);
    delete priv;
    priv = nullptr;
}

void ZADLsiSession::InitializeGlobalVariables() {
    if (!priv) {
        priv = new _internal_SESS;
        priv->InitializeVariables();
    }
    _internal_SESS &p = *priv;
    p.lmbcs_cls = OSGetLMBCSCLS();

    p.output_charset = nullptr;
    p.link_matching = nullptr;
    p.match_counter = 0;
    p.match_state = 0;
    Zero(p.lm_server);
    Zero(p.lm_database);
    Zero(p.lm_view);
    Zero(p.lm_key_field);
    Zero(p.lm_result_formula_text);
    Zero(p.record_scratch);
    Zero(p.one_seg_buffer);
    text_length = 0;
    Zero(text_buffer);
    Zero(message_buffer);
    Zero(scratch1);
    Zero(scratch2);
    Zero(scratch3);
    p.font_override_color = 0;
    p.font_override_face = 0;
    p.face_map_marker = 0;
    Zero(p.face_map_from);
    Zero(p.face_map_to);
    p.append_subcode = p.hotspot_type = p.hotspot_kind = p.chunk_work_word = 0;
    p.hotspot_code_kind = 0;
    p.nav_count = 0;
    p.nav_target = nullptr;
    Zero(p.nav_state);
    p.nav_word = 0;
    p.nav_dword = 0;
    p.hotspot_text = nullptr;
    p.table_total_width = 0;
    Zero(p.table_column_widths);
    Zero(p.table_column_marks);
    Zero(p.table_column_props);
    Zero(p.wildcard_time);  // the platform's wildcard time is {0,0}
    p.append_db = 0;
    p.append_note = 0;
    p.current_color = 0;
    p.current_color_rgb = 0;

    // Both variables are read before the warm-up allocation below, so that the first block already
    // follows them. They only switch away from the defaults: an unset or zero value leaves the
    // current setting unchanged, also on a repeated call.
    if (OSGetEnvironmentLong("ZUVOReleaseMemory") > 0) p.keep_locked = 0;
    if (OSGetEnvironmentLong("ZUVOOldMemoryModel") > 0) p.old_memory_model = 1;

    // Start the pool with one free block of the largest class.
    if (!p.pool_list) TavixDeallocatePtr(this, TavixAllocatePtr(this, kWarmLine, kSessionFileTag, ZV_SEGMENT_SIZE, 0));
}

void ZADLsiSession::InitializeProduct() {
    ready = 0;
    CopyText(product_name, "?????");

    char outbound[2] = {0};
    char inotes[2] = {0};
    bool hasOutbound = OSGetEnvironmentString("ZUVOOutboundRendering", outbound, 1);
    bool hasINotes = OSGetEnvironmentString("ZUVOiNotesRendering", inotes, 1);
    // The first name needs the outbound setting present and starting with '0', and the iNotes
    // setting absent or also '0'. Outbound "0" with iNotes "1" gives the second name, as does a
    // missing outbound setting.
    bool corvane = hasOutbound && outbound[0] == '0' && (!hasINotes || inotes[0] == '0');
    const char *product = corvane ? "ZuvoLinks Corvane" : "ZuvoLinks Kalvex";

    // The format pads the version to two decimals, so 4.3 appears as 4.30.
    std::snprintf(version_string_brief, sizeof version_string_brief, "%s %4.2f", product, kVersion);
    std::snprintf(version_string_long, sizeof version_string_long, "%s Ver. %4.2f", product, kVersion);
    CopyText(product_name, product);

    // Temporary directory: NOTES.INI, else TEMP, else TMP, else /tmp/; always ends in '/'.
    char dir[MAXENVVALUE + 1] = {0};
    if (!OSGetEnvironmentString("$OrvinTempDirectory", dir, MAXENVVALUE)) {
        const char *env = std::getenv("TEMP");
        // A variable that is set but empty counts as missing.
        if (!env || !*env) env = std::getenv("TMP");
        if (!env || !*env) env = "/tmp/";
        CopyText(dir, env);
    }
    size_t n = std::strlen(dir);
    // The zero test comes first so that dir[n - 1] is not read before the array; an empty setting
    // becomes "/".
    if (n == 0 || dir[n - 1] != '/') {
        // The cap is 255: the slash then lands at index 255 and the NUL at 256, which exactly
        // fills the 257 bytes of temp_directory.
        if (n > sizeof temp_directory - 2) n = sizeof temp_directory - 2;  // room for the '/'
        dir[n++] = '/';
        dir[n] = '\0';
    }
    CopyText(temp_directory, std::string_view(dir, n));
    temp_directory_len = static_cast<WORD>(std::strlen(temp_directory));

    // Set last, so ready stays 0 while the names and the directory are being worked out.
    ready = 1;
}

void ZADLsiSession::AddToRTITEMList(TavixRTItem *item) {
    if (priv) PushFront(item_list, gSessionHooks.item_link, item);
}

void ZADLsiSession::RemoveFromRTITEMList(TavixRTItem *item) {
    if (priv) Unlink(item_list, gSessionHooks.item_link, item);
}

void ZADLsiSession::AddToRTCHUNKList(TavixRTChunk *chunk) {
    if (priv) PushFront(chunk_list, gSessionHooks.chunk_link, chunk);
}

void ZADLsiSession::RemoveFromRTCHUNKList(TavixRTChunk *chunk) {
    if (priv) Unlink(chunk_list, gSessionHooks.chunk_link, chunk);
}

void ZADLsiSession::AddToCOLLList(TavixCollection *collection) {
    if (priv) PushFront(collection_list, gSessionHooks.collection_link, collection);
}

void ZADLsiSession::RemoveFromCOLLList(TavixCollection *collection) {
    if (priv) Unlink(collection_list, gSessionHooks.collection_link, collection);
}

// Keeps only pointers into the caller's buffer, which must hold 3300 + 4096 = 7396 bytes and stay
// valid until UnsetZVNameSpace or a new buffer. Its contents are not cleared here.
void ZADLsiSession::SetZVNameSpace(char *buffer) {
    if (!priv) return;
    if (buffer) {
        priv->name_list = buffer;
        priv->bcc_list = buffer + ZV_NAME_LIST_SIZE;
    }
    priv->name_count = 0;
    CopyText(priv->internet_domain, "xxx");
}

// Writes zeros into the lent buffer itself and keeps the pointers, so the buffer must still be
// valid.
void ZADLsiSession::ClearZVNameSpace() {
    if (!priv) return;
    if (priv->name_list) std::memset(priv->name_list, 0, ZV_NAME_LIST_SIZE);
    if (priv->bcc_list) std::memset(priv->bcc_list, 0, ZV_BCC_LIST_SIZE);
    priv->name_count = 0;
}

// Forgets the buffer without touching its bytes; call it before the caller releases that memory.
void ZADLsiSession::UnsetZVNameSpace() {
    if (!priv) return;
    priv->name_list = nullptr;
    priv->bcc_list = nullptr;
    priv->name_count = 0;
}

BYTE *ZADLsiSession::TavixAllocPtr(int line, const char *file, DWORD size, int zero) {
    // The pool takes an int, so a size such as 0x80000000 would turn negative in the cast; it
    // yields NULL instead.
    if (size > 0x7FFFFFFFu) return nullptr;
    return TavixAllocatePtr(this, line, file, static_cast<int>(size), zero);
}

void ZADLsiSession::TavixDeallocPtr(BYTE *data) { TavixDeallocatePtr(this, data); }
