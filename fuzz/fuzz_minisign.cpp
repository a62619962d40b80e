// The update key setting and a release's signature, both parsed from the same input. A signature that
// parses is also verified against the key that made the seed signature, so the verifier sees it too.
// Ed25519 signatures are deterministic: any signature it accepts must be the key's own signature of
// the message.
#include "require.h"
#include "updater/minisign.h"

#include <cstddef>
#include <cstdint>

using namespace nv::updater;

using nv::fuzz::require;

namespace {

// A throwaway key pair made for this target, and its signature over kMessage.
constexpr char kKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzQ5NzUyN0Q2NzJBMzU2QwpSV1JzTlNwbmZWS1h4TldWTDVVb"
    "ktPMUFyMnUwMndCMUdKSDVPb1ZiR1VSaDRKREMyQkJaU01Rago=";
constexpr char kSignature[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVSc05TcG5mVktYeENuaEZnKzdh"
    "VEJXSWtlbjVoeCtTM2FWYW84cm0ydDhQc2lxMEhYeG9qc0xFd1ByQ0F1TnE5MjBENFFWRTFYaHZ5bE0xM1c0Nk5TWkJyalViMldE"
    "Y1FRPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxIGZpbGU6cGtnCndkOFJGUGN1WmU3V1pGNXRvYkRnK1VVbTI1aFMwMkox"
    "cHZCSWN4UTByRG1lTW8zS3dYL0RCMUFGb3BlOFZUT0xEV0FKVlAzZ2FDZFFTWHBibzB2UUN3PT0K";
constexpr char kMessage[] = "release package\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MinisignPublicKey signer = parseMinisignPublicKey(kKey).value();
    static const MinisignSignature known = parseMinisignSignature(kSignature).value();
    const QByteArrayView input(data, static_cast<qsizetype>(size));

    if (const auto key = parseMinisignPublicKey(input); key)
        require(!minisignKeyIdText(key.value().keyId).isEmpty());

    if (const auto parsed = parseMinisignSignature(input); parsed) {
        const MinisignSignature& signature = parsed.value();
        if (verifyMinisign(signer, signature, kMessage).ok())
            require(signature.signature == known.signature);
    }
    return 0;
}
