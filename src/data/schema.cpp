// The shared schema: table definitions in creation order and SQL literal quoting.
#include "data/schema.h"

#include "core/utilities.h"

namespace lq {

// Every lookup and list below reads this one array, so a table changed here changes for FindTable,
// SchemaStatements and SchemaTables together.
const std::array<TableDef, 8>& Tables() {
    using namespace col;
    // Each row states its columns twice, in the list and in the SQL text. Both must keep the same
    // order, because rows are copied by position. The array size is fixed: a ninth row does not
    // compile until the 8 is raised here and in the header, while a missing row would leave an
    // empty TableDef at the end.
    static const std::array<TableDef, 8> kTables = {{
        {tbl::spectree, {primaryguid, specname, speccode},
         "Create Table spectree(primaryguid varchar(50) primary key,specname varchar(50),speccode varchar(50))"},
        {tbl::questions, {primaryguid, randid, Spec, kemu, kind, ti, daan, dati, fz, df, picture},
         "Create Table questions(primaryguid varchar(50) primary key,randid integer,Spec varchar(50),kemu varchar(50),kind varchar(30),ti text,daan text,dati text,fz varchar(20),df varchar(20),picture blob)"},
        {tbl::test, {primaryguid, spec, kind, ti, daan, dati, fz, df, picture},
         "Create Table test(primaryguid varchar(50) primary key,spec varchar(50),kind varchar(30),ti text,daan text,dati text,fz varchar(20),df varchar(20),picture blob)"},
        {tbl::users, {primaryguid, uname, upwd, udw, uxm, uniqueid, loginip, limitpower},
         "Create Table users (primaryguid varchar(50) primary key,uname varchar(30),upwd varchar(30),udw varchar(50),uxm varchar(30),uniqueid varchar(30),loginip varchar(30),limitpower varchar(30))"},
        {tbl::scores, {primaryguid, sip, uname, sdw, sxm, szy, testdate, starttime, endtime, scj},
         "Create Table scores(primaryguid varchar(50) primary key,sip varchar(30),uname varchar(30),sdw varchar(50),sxm varchar(30),szy varchar(30),testdate varchar(20),starttime varchar(30),endtime varchar(30),scj varchar(20))"},
        {tbl::testset, {primaryguid, testinfo, testtime, zhset},
         "Create Table testset(primaryguid varchar(50) primary key,testinfo varchar(200),testtime integer,zhset varchar(50))"},
        {tbl::randomset, {primaryguid, Spec, testtime, zhset, tlshu},
         "Create Table randomset(primaryguid varchar(50) primary key,Spec varchar(50),testtime integer,zhset varchar(50),tlshu text)"},
        {tbl::books, {primaryguid, BTitle, Bdate, Blib, BTXT},
         "Create Table books(primaryguid varchar(50) primary key,BTitle varchar(200),Bdate varchar(20),Blib varchar(200),BTXT blob)"},
    }};
    return kTables;
}

// Scans the table in creation order. The pointer leads into the static array, so it stays valid
// for the rest of the program and the caller must not delete it.
const TableDef* FindTable(std::string_view name) {
    for (const auto& t : Tables())
        if (SameTextNoCase(t.name, name)) return &t;
    return nullptr;
}

const std::vector<std::string>& SchemaStatements() {
    // The lambda runs once, on the first call; later calls return the same vector.
    static const std::vector<std::string> kStatements = [] {
        std::vector<std::string> out;
        for (const auto& t : Tables()) out.emplace_back(t.create);
        return out;
    }();
    return kStatements;
}

// Built from the same array as SchemaStatements, so index i here names the table that statement i
// creates.
const std::vector<std::string>& SchemaTables() {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> out;
        for (const auto& t : Tables()) out.emplace_back(t.name);
        return out;
    }();
    return kNames;
}

std::string SeedTestsetStatement(const std::string& key) {
    // testinfo is not named, so it stays null. 60 goes in bare because testtime is an integer
    // column; zhset is varchar, so its digits are quoted.
    return "insert into testset(primaryguid,testtime,zhset)values(" + Quoted(key) + ",60," +
           Quoted("11111111") + ")";
}

std::string Quoted(std::string_view text) {
    std::string out;
    // Room for the two outer quotes; each inner quote adds one more character, and the string
    // grows if needed.
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        // O'Brien becomes 'O''Brien', and empty text becomes ''.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace lq
