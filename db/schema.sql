-- Tables and columns of the shared database as the client uses them.
-- The real database belongs to the outside system; this script serves tests and the demo.
-- It is UTF-8: load it into a database created with "default character set win1251"
-- with "isql-fb -ch UTF8 -i db/schema.sql", or through nirt::store::runScript.

create table S_ORGANIZATION (
  ID        varchar(36) not null primary key,
  NAME      varchar(50) not null,
  FULLNAME  varchar(255) not null
);

create table S_KIND (
  ID          varchar(3) not null primary key,
  NAME        varchar(255) not null,
  CNT_SIGNERS integer not null
);

create table S_USER (
  NAME              varchar(20) not null primary key,
  LOCALID           varchar(36),
  FROLE             varchar(36),
  FAM               varchar(40) not null,
  IM                varchar(40) not null,
  OT                varchar(40) not null,
  SS                varchar(14),
  DOL               varchar(100),
  LOCALADMIN        char(1),
  SIGNER            char(1),
  SIGN_ORGANIZATION char(1),
  ORGANIZATION_ID   varchar(36) not null,
  DEPARTMENT_ID     varchar(100),
  SERT              blob sub_type text character set octets,
  PASSW             varchar(20),
  constraint CHK_S_USER_NAME check (NAME = upper(NAME) and NAME not starting with ' '),
  constraint CHK_S_USER_FLAGS check ((LOCALADMIN is null or LOCALADMIN in ('+', '-', ' '))
                                 and (SIGN_ORGANIZATION is null or SIGN_ORGANIZATION in ('+', '-', ' ')))
);

create table EMD (
  ID                 varchar(36) not null primary key,
  TS                 timestamp,
  LOCALUID           varchar(36) not null,
  KIND               varchar(3) not null,
  ORGANIZATION       varchar(36) not null,
  DOCUMENTNUMBER     varchar(50) not null,
  CREATIONDATE       timestamp not null,
  P_SURNAME          varchar(40),
  P_NAME             varchar(40),
  P_PATRNAME         varchar(40),
  P_BIRTHDATE        date,
  P_GENDER           varchar(1),
  P_LOCALID          varchar(36),
  P_SNILS            varchar(11),
  P_ENP              varchar(16),
  DESCRIPTION        varchar(255) not null,
  REPLACE_ROOT       varchar(36),
  REPLACE_VERSION    integer,
  SIGNER_ID          varchar(36),
  XML                blob sub_type text character set octets not null,
  TEXT               blob sub_type text not null,
  TS_SEND            timestamp,
  TS_RESPONSE        timestamp,
  TEXT_RESPONSE      blob sub_type text character set octets,
  ERROR              varchar(255),
  EMDRID             varchar(30),
  REGISTRATIONDATE   timestamp,
  PROGRAMVERSION     varchar(50),
  TS_GETDOCUMENTFILE timestamp,
  SYNC_RESPONSE      blob sub_type text character set octets,
  VIMIS_STATUS       varchar(50),
  TRY_COUNT          integer,
  TS_PERS_SIGN       timestamp,
  TS_MO_SIGN         timestamp,
  SEMD_BETA          char(1),
  constraint CHK_EMD_TRY_COUNT check (TRY_COUNT is null or TRY_COUNT >= 0)
);

create index EMD_ORG_TS on EMD (ORGANIZATION, TS);
create index EMD_TS_SEND on EMD (TS_SEND);
-- The registered rows of the same number, kind and organisation: looked up by "Очистить ошибки"
-- for every failed row (without it the organisation's rows are walked once per row) and for the
-- earlier registration when a request is completed.
create index EMD_ORG_NUMBER_KIND on EMD (ORGANIZATION, DOCUMENTNUMBER, KIND);
-- The orders a click on the list's titles asks for most: the time received, the document's
-- number and date, the patient's surname, each both ways. With them the server walks the
-- organisation's rows in that order and the first screen comes at once, instead of sorting
-- every row first; without them the same statements sort, slower but alike.
create descending index EMD_ORG_TS_DESC on EMD (ORGANIZATION, TS);
create descending index EMD_ORG_NUMBER_DESC on EMD (ORGANIZATION, DOCUMENTNUMBER);
create index EMD_ORG_CREATED on EMD (ORGANIZATION, CREATIONDATE);
create descending index EMD_ORG_CREATED_DESC on EMD (ORGANIZATION, CREATIONDATE);
create index EMD_ORG_SURNAME on EMD (ORGANIZATION, P_SURNAME);
create descending index EMD_ORG_SURNAME_DESC on EMD (ORGANIZATION, P_SURNAME);
-- The list's search: a document found by the beginning of its number or of the patient's surname
-- in any letter case (upper() of the WIN1251 columns upper-cases Cyrillic too).
create index EMD_NUMBER_UPPER on EMD computed by (upper(DOCUMENTNUMBER));
create index EMD_SURNAME_UPPER on EMD computed by (upper(P_SURNAME));

create table SIGNS (
  EMDID     varchar(36) not null,
  SIGNER_ID varchar(36) not null,
  TS        timestamp,
  TS_SIGN   timestamp,
  TEXT      blob sub_type binary,
  constraint PK_SIGNS primary key (EMDID, SIGNER_ID),
  -- a deleted document takes its signers and their signatures with it
  constraint FK_SIGNS_EMD foreign key (EMDID) references EMD (ID) on delete cascade
);

create index SIGNS_SIGNER on SIGNS (SIGNER_ID);

create table SPARAMS (
  FIDENT varchar(50) not null primary key,
  FVALUE varchar(1000)
);

create table DB_INFO (
  DB_VERSION integer not null
);

create table DB_CHECKS (
  NAME  varchar(63) not null primary key,
  DESCR varchar(1000)
);

create table WS_LOG (
  ID   integer not null primary key,
  TS   timestamp,
  TEXT blob sub_type text
);

create exception E_NIRT 'Ошибка';

commit;

insert into DB_CHECKS (NAME, DESCR) values ('CHK_EMD_TRY_COUNT', 'Число попыток отправки не может быть отрицательным.');
insert into DB_CHECKS (NAME, DESCR) values ('CHK_S_USER_FLAGS', 'Признаки пользователя принимают значения "+" или "-".');

commit;
