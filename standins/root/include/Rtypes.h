// Basic ROOT types, as ROOT spells them, and the BIT macro.
#ifndef ROOT_Rtypes
#define ROOT_Rtypes

typedef char Char_t;
typedef unsigned char UChar_t;
typedef short Short_t;
typedef unsigned short UShort_t;
typedef int Int_t;
typedef unsigned int UInt_t;
typedef long Long_t;
typedef unsigned long ULong_t;
typedef long long Long64_t;
typedef unsigned long long ULong64_t;
typedef float Float_t;
typedef double Double_t;
typedef bool Bool_t;
typedef const char Option_t;
typedef int Ssiz_t;
typedef short Version_t;
typedef short Color_t;
typedef short Width_t;
typedef short Style_t;
typedef short Font_t;
typedef float Size_t;
typedef double Stat_t;

constexpr Bool_t kTRUE = true;
constexpr Bool_t kFALSE = false;

#define BIT(n) (1ULL << (n))

// ROOT's dictionary macros. There is no dictionary here: ClassDef only gives the class
// its name, which is what the Python proxies ask for.
#define ClassDef(name, id) \
 public:                   \
  static const char* Class_Name() { return #name; }
#define ClassDefOverride(name, id) ClassDef(name, id)
#define ClassImp(name)

#endif
