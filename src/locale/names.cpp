// Month, day and half-day names of the 17 languages of the locale table.
//
// Conventions worth knowing when reading the records: only fi, pl, cs and ru have standalone month names (their
// Months hold the genitive forms used inside a date); only ja and zh name the halves of the day; de, tr and en
// capitalise names, the other European languages do not; ja and zh write months with digits and 月 (zh uses
// Chinese numerals in Months).

#include <map>
#include <string>

#include "locale/locale_internal.h"

namespace qel::locale {
namespace {

// Built on first use, so that no static initialiser elsewhere can see it half made.
const std::map<std::string, Names, std::less<>>& languages() {
  // Keys are spelled like the language part of a tag, in lower case. A language used by a row of
  // the locale table needs an entry here, or that row gets no names. Lists run from January and
  // from Sunday, so index 0 of Days is "Sonntag" for de; a missing month would shift the later
  // ones. Alone stays empty where a language has no separate standalone form. AM and PM are left
  // out where unused, which leaves them empty. The order of entries has no effect, since the map
  // sorts by key; a repeated key would silently keep just one.
  static const std::map<std::string, Names, std::less<>> m = {
      {"en",
       Names{
           .Months = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
                      "November", "December"},
           .Alone = {},
           .Short = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
           .Days = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
           .DaysShort = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
       }},
      {"fr",
       Names{
           .Months = {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
                      "novembre", "décembre"},
           .Alone = {},
           .Short = {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
           .Days = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
           .DaysShort = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
       }},
      {"fi",
       Names{
           .Months = {"tammikuuta", "helmikuuta", "maaliskuuta", "huhtikuuta", "toukokuuta", "kesäkuuta", "heinäkuuta",
                      "elokuuta", "syyskuuta", "lokakuuta", "marraskuuta", "joulukuuta"},
           .Alone = {"tammikuu", "helmikuu", "maaliskuu", "huhtikuu", "toukokuu", "kesäkuu", "heinäkuu", "elokuu",
                     "syyskuu", "lokakuu", "marraskuu", "joulukuu"},
           .Short = {"tammi", "helmi", "maalis", "huhti", "touko", "kesä", "heinä", "elo", "syys", "loka", "marras",
                     "joulu"},
           .Days = {"sunnuntai", "maanantai", "tiistai", "keskiviikko", "torstai", "perjantai", "lauantai"},
           .DaysShort = {"su", "ma", "ti", "ke", "to", "pe", "la"},
       }},
      {"pl",
       Names{
           .Months = {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia", "września",
                      "października", "listopada", "grudnia"},
           .Alone = {"styczeń", "luty", "marzec", "kwiecień", "maj", "czerwiec", "lipiec", "sierpień", "wrzesień",
                     "październik", "listopad", "grudzień"},
           .Short = {"sty", "lut", "mar", "kwi", "maj", "cze", "lip", "sie", "wrz", "paź", "lis", "gru"},
           .Days = {"niedziela", "poniedziałek", "wtorek", "środa", "czwartek", "piątek", "sobota"},
           .DaysShort = {"niedz.", "pon.", "wt.", "śr.", "czw.", "pt.", "sob."},
       }},
      {"ja",
       Names{
           .Months = {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
           .Alone = {},
           .Short = {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
           .Days = {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
           .DaysShort = {"日", "月", "火", "水", "木", "金", "土"},
           .AM = "午前",
           .PM = "午後",
       }},
      {"zh",
       Names{
           .Months = {"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "十一月",
                      "十二月"},
           .Alone = {},
           .Short = {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
           .Days = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
           .DaysShort = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"},
           .AM = "上午",
           .PM = "下午",
       }},
      {"de",
       Names{
           .Months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
                      "November", "Dezember"},
           .Alone = {},
           .Short = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
           .Days = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
           .DaysShort = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
       }},
      {"es",
       Names{
           .Months = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
                      "noviembre", "diciembre"},
           .Alone = {},
           .Short = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
           .Days = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"},
           .DaysShort = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"},
       }},
      {"it",
       Names{
           .Months = {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
                      "ottobre", "novembre", "dicembre"},
           .Alone = {},
           .Short = {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
           .Days = {"domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato"},
           .DaysShort = {"dom", "lun", "mar", "mer", "gio", "ven", "sab"},
       }},
      {"pt",
       Names{
           .Months = {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro",
                      "outubro", "novembro", "dezembro"},
           .Alone = {},
           .Short = {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"},
           .Days = {"domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"},
           .DaysShort = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"},
       }},
      {"nl",
       Names{
           .Months = {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september",
                      "oktober", "november", "december"},
           .Alone = {},
           .Short = {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
           .Days = {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
           .DaysShort = {"zo", "ma", "di", "wo", "do", "vr", "za"},
       }},
      {"sv",
       Names{
           .Months = {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober",
                      "november", "december"},
           .Alone = {},
           .Short = {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
           .Days = {"söndag", "måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag"},
           .DaysShort = {"sön", "mån", "tis", "ons", "tors", "fre", "lör"},
       }},
      {"da",
       Names{
           .Months = {"januar", "februar", "marts", "april", "maj", "juni", "juli", "august", "september", "oktober",
                      "november", "december"},
           .Alone = {},
           .Short = {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
           .Days = {"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag"},
           .DaysShort = {"søn", "man", "tir", "ons", "tor", "fre", "lør"},
       }},
      {"nb",
       Names{
           .Months = {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober",
                      "november", "desember"},
           .Alone = {},
           .Short = {"jan", "feb", "mar", "apr", "mai", "jun", "jul", "aug", "sep", "okt", "nov", "des"},
           .Days = {"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag"},
           .DaysShort = {"søn", "man", "tir", "ons", "tor", "fre", "lør"},
       }},
      {"tr",
       Names{
           .Months = {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim",
                      "Kasım", "Aralık"},
           .Alone = {},
           .Short = {"Oca", "Şub", "Mar", "Nis", "May", "Haz", "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"},
           .Days = {"Pazar", "Pazartesi", "Salı", "Çarşamba", "Perşembe", "Cuma", "Cumartesi"},
           .DaysShort = {"Paz", "Pzt", "Sal", "Çar", "Per", "Cum", "Cmt"},
       }},
      {"cs",
       Names{
           .Months = {"ledna", "února", "března", "dubna", "května", "června", "července", "srpna", "září", "října",
                      "listopadu", "prosince"},
           .Alone = {"leden", "únor", "březen", "duben", "květen", "červen", "červenec", "srpen", "září", "říjen",
                     "listopad", "prosinec"},
           .Short = {"led", "úno", "bře", "dub", "kvě", "čvn", "čvc", "srp", "zář", "říj", "lis", "pro"},
           .Days = {"neděle", "pondělí", "úterý", "středa", "čtvrtek", "pátek", "sobota"},
           .DaysShort = {"ne", "po", "út", "st", "čt", "pá", "so"},
       }},
      {"ru",
       Names{
           .Months = {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября",
                      "ноября", "декабря"},
           .Alone = {"январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь", "октябрь",
                     "ноябрь", "декабрь"},
           .Short = {"янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"},
           .Days = {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"},
           .DaysShort = {"вс", "пн", "вт", "ср", "чт", "пт", "сб"},
       }},
  };
  // A reference to the one map, so a Names record has the same address for every caller; locale
  // rows store such addresses and tests compare them. The table of rows is built by calling into
  // this map, so the map is finished first and, as statics are destroyed in reverse order,
  // outlives the rows that point into it.
  return m;
}

}  // namespace

// The record that an empty locale reference falls back to for its names. It is the same object
// that languageNames gives for "en", not a copy, so the names of a row such as en-GB can be
// compared with it by address.
const Names& EnglishNames() {
  // The search runs on the first call only; later calls reuse the bound reference. at() throws
  // std::out_of_range when the key is missing, so the "en" entry can't be removed from the map
  // without breaking the callers of this function. operator[] would not compile here, as the map
  // is const.
  static const Names& en = languages().at("en");
  return en;
}

namespace detail {
// Matches the key exactly, with no trimming, case folding or cutting at "-": "de" finds the German
// record, while "DE" and "de-DE" give null. build passes the text before the hyphen of each Tag
// just as the row spells it, so rows must write the language in lower case. Null is an ordinary
// answer here; the caller decides what a language without names means.
const Names* languageNames(std::string_view language) {
  // The & matters: without it the whole map would be copied, and the pointer returned below would
  // point into that copy and dangle after the return.
  const auto& m = languages();
  // The map's std::less<> comparator lets find take the string_view directly. With the default
  // comparator a std::string would have to be made for the search. The view may be a slice of a
  // longer tag with no terminating null after it, so it must not be handed on as a C string.
  auto it = m.find(language);
  // end() must not be dereferenced, hence the test first. The pointer refers to the record inside
  // the map and stays valid because the map is static and const: no insertion or erasure follows.
  // "nb" gives the address of the Norwegian record, "xx" gives null. The caller doesn't own the
  // record and must not delete it.
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace detail

}  // namespace qel::locale
