// The function list, and the standard functions this token does not offer.
#include "FaultInjection.h"
#include "State.h"

// Counted and open to injected failures like every other entry point.
#define UNSUPPORTED(name)                                                                                      \
    list.name = [](auto...) -> CK_RV {                                                                         \
        FAULT_POINT(#name)                                                                                     \
        return CKR_FUNCTION_NOT_SUPPORTED;                                                                     \
    };

// The client looks these up by name; the token does not perform them.
TOKEN_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                                     CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR)
{
    // Each stub runs its fault point before returning CKR_FUNCTION_NOT_SUPPORTED, in the same
    // order as the UNSUPPORTED lambdas.
    FAULT_POINT("C_GenerateKeyPair")
    return CKR_FUNCTION_NOT_SUPPORTED;
}
TOKEN_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR)
{
    FAULT_POINT("C_DigestInit")
    return CKR_FUNCTION_NOT_SUPPORTED;
}
TOKEN_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    FAULT_POINT("C_Digest")
    return CKR_FUNCTION_NOT_SUPPORTED;
}
TOKEN_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    FAULT_POINT("C_SignInit")
    return CKR_FUNCTION_NOT_SUPPORTED;
}
TOKEN_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    FAULT_POINT("C_Sign")
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Starts from a zero-initialised table, so no entry is left unset by accident, then fills each
// field with either a real entry point or an UNSUPPORTED lambda. A capture-less generic lambda
// converts to any function-pointer type, which lets the auto... parameters fit every field's
// signature.
static CK_FUNCTION_LIST makeFunctionList()
{
    CK_FUNCTION_LIST list{};
    // Reports the interface as version 2.20.
    list.version = {2, 20};
    list.C_Initialize = C_Initialize;
    list.C_Finalize = C_Finalize;
    list.C_GetInfo = C_GetInfo;
    list.C_GetFunctionList = C_GetFunctionList;
    list.C_GetSlotList = C_GetSlotList;
    list.C_GetSlotInfo = C_GetSlotInfo;
    list.C_GetTokenInfo = C_GetTokenInfo;
    list.C_GetMechanismList = C_GetMechanismList;
    list.C_GetMechanismInfo = C_GetMechanismInfo;
    UNSUPPORTED(C_InitToken)
    list.C_InitPIN = C_InitPIN;
    UNSUPPORTED(C_SetPIN)
    list.C_OpenSession = C_OpenSession;
    list.C_CloseSession = C_CloseSession;
    list.C_CloseAllSessions = C_CloseAllSessions;
    list.C_GetSessionInfo = C_GetSessionInfo;
    UNSUPPORTED(C_GetOperationState)
    UNSUPPORTED(C_SetOperationState)
    list.C_Login = C_Login;
    list.C_Logout = C_Logout;
    UNSUPPORTED(C_CreateObject)
    UNSUPPORTED(C_CopyObject)
    UNSUPPORTED(C_DestroyObject)
    UNSUPPORTED(C_GetObjectSize)
    list.C_GetAttributeValue = C_GetAttributeValue;
    UNSUPPORTED(C_SetAttributeValue)
    list.C_FindObjectsInit = C_FindObjectsInit;
    list.C_FindObjects = C_FindObjects;
    list.C_FindObjectsFinal = C_FindObjectsFinal;
    UNSUPPORTED(C_EncryptInit)
    UNSUPPORTED(C_Encrypt)
    UNSUPPORTED(C_EncryptUpdate)
    UNSUPPORTED(C_EncryptFinal)
    UNSUPPORTED(C_DecryptInit)
    UNSUPPORTED(C_Decrypt)
    UNSUPPORTED(C_DecryptUpdate)
    UNSUPPORTED(C_DecryptFinal)
    list.C_DigestInit = C_DigestInit;
    list.C_Digest = C_Digest;
    UNSUPPORTED(C_DigestUpdate)
    UNSUPPORTED(C_DigestKey)
    UNSUPPORTED(C_DigestFinal)
    list.C_SignInit = C_SignInit;
    list.C_Sign = C_Sign;
    UNSUPPORTED(C_SignUpdate)
    UNSUPPORTED(C_SignFinal)
    UNSUPPORTED(C_SignRecoverInit)
    UNSUPPORTED(C_SignRecover)
    UNSUPPORTED(C_VerifyInit)
    UNSUPPORTED(C_Verify)
    UNSUPPORTED(C_VerifyUpdate)
    UNSUPPORTED(C_VerifyFinal)
    UNSUPPORTED(C_VerifyRecoverInit)
    UNSUPPORTED(C_VerifyRecover)
    UNSUPPORTED(C_DigestEncryptUpdate)
    UNSUPPORTED(C_DecryptDigestUpdate)
    UNSUPPORTED(C_SignEncryptUpdate)
    UNSUPPORTED(C_DecryptVerifyUpdate)
    UNSUPPORTED(C_GenerateKey)
    list.C_GenerateKeyPair = C_GenerateKeyPair;
    UNSUPPORTED(C_WrapKey)
    UNSUPPORTED(C_UnwrapKey)
    UNSUPPORTED(C_DeriveKey)
    UNSUPPORTED(C_SeedRandom)
    UNSUPPORTED(C_GenerateRandom)
    UNSUPPORTED(C_GetFunctionStatus)
    UNSUPPORTED(C_CancelFunction)
    UNSUPPORTED(C_WaitForSlotEvent)
    return list;
}

// The fault point runs before anything else, so an injected failure wins even over a null
// argument. The static table is built once, on the first call that gets past it, and every later
// call hands out the address of that same table.
TOKEN_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    FAULT_POINT("C_GetFunctionList")
    static CK_FUNCTION_LIST list = makeFunctionList();
    // A null output pointer gets CKR_ARGUMENTS_BAD without being written to.
    if (!ppFunctionList)
        return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &list;
    return CKR_OK;
}
