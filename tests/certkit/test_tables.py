"""The toolkit's constant tables."""

from varnex.certkit.faultnumber import ErrCode
from varnex.certkit.flag import Flag


def constants(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


def test_errcode_table():
    codes = constants(ErrCode)
    assert len(codes) == 90 and len(set(codes.values())) == 89
    assert all(type(v) is int for v in codes.values())
    assert codes["KT_RTN_SUCCESS"] == 0 and all(5001 <= v <= 5909 for k, v in codes.items() if k != "KT_RTN_SUCCESS")
    assert ErrCode.KT_RTN_CERT_REVOKED == ErrCode.KT_RTN_CERT_UNSPECIFIED == 5020
    assert 5027 not in codes.values()
    # Every name carries its family prefix.
    assert {k for k in codes if not k.startswith("KT_RTN_")} == {k for k in codes if k.startswith("CERTKIT_RTN_")}
    assert all(codes[k] in (5401,) or 5410 <= codes[k] <= 5425 for k in codes if k.startswith("CERTKIT_RTN_"))
    # The values the signer and the core compare numerically.
    assert (ErrCode.KT_RTN_ERROR, ErrCode.KT_RTN_INVALID_PARAM, ErrCode.KT_RTN_CERT_NOT_FOUND,
            ErrCode.KT_RTN_INVALID_CERT, ErrCode.KT_RTN_CERT_EXPIRED, ErrCode.KT_RTN_CERT_NOT_YET_VALID,
            ErrCode.KT_RTN_CERT_EXPIRE_OR_NOT_YET_USE, ErrCode.KT_RTN_UNMATCH_CERT_KEY, ErrCode.KT_RTN_SIGN_ERROR,
            ErrCode.KT_RTN_OPERATION_CANCELED) == (5001, 5005, 5010, 5040, 5011, 5012, 5013, 5060, 5061, 5070)
    # CRL reasons: 5020 plus the RFC 5280 reason code.
    assert (ErrCode.KT_RTN_CERT_KEY_COMPROMISED, ErrCode.KT_RTN_CERT_HOLD, ErrCode.KT_RTN_CERT_REMOVEFROMCRL) == (
        5021, 5026, 5028)
    assert (ErrCode.KT_RTN_BAD_PASSWD, ErrCode.KT_RTN_SOCKET_SETNONBLOCK_ERROR,
            ErrCode.CERTKIT_RTN_OCSP_RSPSTATUS_UNKNOWN) == (5909, 5511, 5425)


def test_flag_table():
    flags = constants(Flag)
    assert len(flags) == 116
    texts = {k: v for k, v in flags.items() if isinstance(v, str)}
    assert texts == {"KT_ALGOR_MD5": "MD5", "KT_ALGOR_SHA1": "SHA1", "KT_ALGOR_SHA224": "SHA224",
                     "KT_ALGOR_SHA256": "SHA256", "KT_ALGOR_SHA384": "SHA384", "KT_ALGOR_SHA512": "SHA512"}
    assert all(type(v) is int for k, v in flags.items() if k not in texts)
    assert Flag.KT_FLAG_VERIFY_FULL == 3 and Flag.KT_FLAG_1_5_COMPATABLE == 0x44000
    assert Flag.KT_ALGOR_SHA256_SHA1 == 8 and Flag.KT_ALGOR_AES_256 == Flag.KT_ALGOR_SHA224_SHA1 == 7
    same = {
        16: ["KT_FLAG_NO_PADDING", "KT_FLAG_SELCERT_CHECKVALID", "KT_FLAG_MODE_ECB"],
        256: ["KT_FLAG_CERT_NOATTACH", "KT_FLAG_MODE_CTR", "KT_FLAG_PKCS5_PBKDF1"],
        4096: ["KT_FLAG_ENABLE_EMPTY_PASSWORD", "KT_FLAG_BASE64_ENCODE"],
        262144: ["KT_FLAG_DATA_APPEND_NULL", "KT_FLAG_SUBJECT_ORGANIZATION_NAME"],
        524288: ["KT_FLAG_SUBJECT_PARTIALMATCH", "KT_FLAG_SUBJECT_ORGANIZATIONAL_UNIT_NAME"],
        1048576: ["KT_FLAG_DOUNICODE", "KT_FLAG_SUBJECT_COUNTRY_NAME"],
    }
    for value, names in same.items():
        assert {flags[n] for n in names} == {value}
    assert (Flag.KT_KU_DIGITAL_SIGNATURE, Flag.KT_KU_DECIPHER_ONLY, Flag.KT_XKU_SXNET, Flag.KT_NS_CERTTYPE_SSLCLIENT,
            Flag.KT_TYPE_OCSPRESPONSE, Flag.KT_TYPE_X509EXT_APPLEPAY_MERCHANTID, Flag.KT_TYPE_CRLEXT_CRLNUMBER,
            Flag.KT_FLAG_VERIFY_DISABLED, Flag.KT_FLAG_HEX_ENCODE) == (
        0x80, 0x8000, 0x8000, 0x80, 101, 10, 3, 0x2000000, 0x1000000)
    # Definition order as the class lists them.
    assert list(flags)[:7] == ["KT_FLAG_VERIFY_CRL", "KT_FLAG_CERT_NOATTACH", "KT_FLAG_CERT_ATTACHALL",
                               "KT_FLAG_ADD_SIGNINGTIME", "KT_FLAG_VERIFY_CONTENT_ONLY", "KT_FLAG_VERIFY_CERTCHAIN",
                               "KT_FLAG_VERIFY_FULL"]
    assert list(flags)[-1] == "KT_TYPE_CRLEXT_CRLNUMBER"
