/*
 * Checks a DER CMS signed package against PEM trust anchors and a team identifier, then hands out
 * the attached content, and reads the version file out of that content. verify loads the anchors
 * into a certificate store, parses and verifies the container, and requires exactly one signer
 * whose single organisational unit equals teamId. Only then does it copy the verified content out
 * of a memory BIO. The unique_ptr aliases free the OpenSSL objects on every early return. The
 * error queue is cleared at the start and after anchor loading, so lastError reports a failure of
 * this call.
 */
#include "helper/SignedPackage.h"

#include "helper/TarArchive.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace tessary {

namespace {

// Turns a free function into a deleter type, so each smart pointer alias carries its free function
// in the type rather than as a stored pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
// BIO_free returns int, so it is wrapped to fit the void(T*) signature that Deleter takes.
void freeBio(BIO* b)
{
    BIO_free(b);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Takes the oldest queued OpenSSL error and then empties the queue, so the next check starts
// clean.
std::string lastError(const char* what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return text;
}

// The second lookup starts after the first match, so a subject with two OUs yields empty. An empty
// result never matches, because verify refuses an empty teamId before getting here.
std::string organisationalUnit(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (index < 0)
        return {};
    // A second OU would make the team ambiguous.
    if (X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0)
        return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer; it is copied into the string and then released
    // with OPENSSL_free.
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return {};
    std::string out(reinterpret_cast<char*>(utf8), std::size_t(len));
    OPENSSL_free(utf8);
    return out;
}

} // namespace

bool SignedPackage::verify(std::string_view package, std::string_view trustAnchorPem, std::string_view teamId,
                           std::string& content, std::string& error)
{
    content.clear();
    ERR_clear_error();
    if (teamId.empty()) {
        error = "no team identifier configured";
        return false;
    }
    // kMaxSize is 2^30, below INT_MAX, so the int casts passed to BIO_new_mem_buf cannot overflow.
    if (package.empty() || package.size() > kMaxSize) {
        error = "package is empty or too large";
        return false;
    }
    StorePtr store(X509_STORE_new());
    {
        BioPtr pem(BIO_new_mem_buf(trustAnchorPem.data(), int(trustAnchorPem.size())));
        int anchors = 0;
        // The store takes its own reference to each certificate, so the local one is freed at
        // once. Reading stops at the end of the PEM text and leaves an error queued, which the
        // clear below removes.
        while (X509* cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store.get(), cert);
            X509_free(cert);
            ++anchors;
        }
        ERR_clear_error();
        if (anchors == 0) {
            error = "no trust anchor configured";
            return false;
        }
    }
    // Code signing certificates need not carry the e-mail protection usage.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    BioPtr in(BIO_new_mem_buf(package.data(), int(package.size())));
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms) {
        error = lastError("not a signed package");
        return false;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        error = "not a signed package";
        return false;
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    // No extra certificates are passed, so the signer certificate must travel inside the package.
    // CMS_BINARY keeps the content bytes exactly as signed, with no newline translation. The
    // verified content is written to out.
    if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, out.get(), CMS_BINARY) != 1) {
        error = lastError("signature verification failed");
        return false;
    }
    // The returned stack is new but does not own its certificates, so only the stack is freed. A
    // count other than one is refused.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    const int count = signers ? sk_X509_num(signers) : 0;
    if (count != 1) {
        sk_X509_free(signers);
        error = "package must have exactly one signer";
        return false;
    }
    const std::string team = organisationalUnit(sk_X509_value(signers, 0));
    sk_X509_free(signers);
    if (team != teamId) {
        error = "package signed by another team (" + team + ")";
        return false;
    }
    char* data = nullptr;
    // data points into memory owned by out, so it is copied before out is destroyed.
    const long len = BIO_get_mem_data(out.get(), &data);
    if (len <= 0) {
        error = "package has no content";
        return false;
    }
    content.assign(data, std::size_t(len));
    return true;
}

// Parses the archive a second time. A malformed archive, a missing VERSION or a directory of that
// name all give empty. Example: "  1.2.3\r\n" trims to "1.2.3"; tabs are kept.
std::string SignedPackage::version(std::string_view archive)
{
    TarArchive tar;
    std::string error;
    if (!tar.parse(archive, error))
        return {};
    const TarArchive::Entry* entry = tar.find("VERSION");
    if (!entry || entry->directory)
        return {};
    std::string_view v = entry->data;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' '))
        v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    return std::string(v);
}

} // namespace tessary
