-- Rights the server itself enforces, for a site whose users sign in with database accounts of
-- their own (NIRT.ini: Accounts=personal). Run once by the owner of the tables or SYSDBA;
-- nirt-accounts runs it when it moves a site over and removes it when it moves the site back.
-- It is UTF-8: "isql-fb -ch UTF8 -i db/personal-accounts.sql <database>".
--
-- Who is who:
--   * a directory user is an account whose name has a row in S_USER; what it may do follows that
--     row (LOCALID, ORGANIZATION_ID, LOCALADMIN, SIGN_ORGANIZATION), which only the
--     organisation's local administrators may change, and LOCALADMIN nobody but the owner;
--   * role NIRT_USER carries the table rights of every directory user (the client connects with it);
--   * NIRT_EXCHANGE is the outside component's account: it stores requests and writes the
--     registry's answers, and nothing else;
--   * the owner of the tables and SYSDBA are not held by the triggers.

create exception E_NIRT_RIGHTS 'Недостаточно прав для этого действия.';

-- The clear passwords of the shared-account way, kept for a move back; nobody is granted them.
-- CREATED marks the accounts the move made (a move back drops them).
create table S_USER_PASSW_KEPT (
  NAME    varchar(20) not null primary key,
  PASSW   varchar(20),
  CREATED smallint default 0 not null
);

create role NIRT_USER;

commit;

set term ^;

-- The changing account as the rules see it: RULED is 0 for the owner, SYSDBA and accounts that
-- are neither in the directory nor in the users' role (their table rights alone decide).
create or alter procedure NIRT_WHO
returns (RULED smallint, LOCALID varchar(36), ORG varchar(36), IS_ADMIN smallint, IS_ORGSIGN smallint)
as
begin
  RULED = 0;
  IS_ADMIN = 0;
  IS_ORGSIGN = 0;
  if (CURRENT_USER = 'SYSDBA' or CURRENT_ROLE = 'RDB$ADMIN' or CURRENT_USER =
      (select RDB$OWNER_NAME from RDB$RELATIONS where RDB$RELATION_NAME = 'S_USER')) then
  begin
    suspend;
    exit;
  end
  for select U.LOCALID, U.ORGANIZATION_ID,
             iif(U.LOCALADMIN = '+', 1, 0), iif(U.SIGN_ORGANIZATION = '+', 1, 0)
      from S_USER U where U.NAME = CURRENT_USER
      into :LOCALID, :ORG, :IS_ADMIN, :IS_ORGSIGN
  do
    RULED = 1;
  -- The users' role without a directory row (granted to an account made outside the directory)
  -- is held by the rules and given no right.
  if (RULED = 0 and CURRENT_ROLE = 'NIRT_USER') then
    RULED = 1;
  suspend;
end^

-- An employee writes only his own signer rows, of his organisation's documents.
create or alter trigger SIGNS_RIGHTS for SIGNS before insert or update or delete position 0
as
declare RULED smallint;
declare LOCALID varchar(36);
declare ORG varchar(36);
declare IS_ADMIN smallint;
declare IS_ORGSIGN smallint;
begin
  select RULED, LOCALID, ORG, IS_ADMIN, IS_ORGSIGN from NIRT_WHO
    into :RULED, :LOCALID, :ORG, :IS_ADMIN, :IS_ORGSIGN;
  if (RULED = 0) then
    exit;
  -- the cascade of a document's deletion, which the rules of EMD have already allowed
  if (deleting and not exists(select * from EMD where ID = old.EMDID)) then
    exit;
  if (not updating) then
    exception E_NIRT_RIGHTS 'Строки подписантов создает и удаляет только внешняя система.';
  if (old.SIGNER_ID is distinct from LOCALID or new.SIGNER_ID is distinct from old.SIGNER_ID
      or new.EMDID is distinct from old.EMDID
      or not exists(select * from EMD where ID = old.EMDID and ORGANIZATION = :ORG)) then
    exception E_NIRT_RIGHTS 'Подписывать можно только свою строку подписанта.';
end^

-- The document's life as the program lets each kind of user move it.
create or alter trigger EMD_RIGHTS for EMD before insert or update or delete position 0
as
declare RULED smallint;
declare LOCALID varchar(36);
declare ORG varchar(36);
declare IS_ADMIN smallint;
declare IS_ORGSIGN smallint;
declare CLEARING smallint;
begin
  select RULED, LOCALID, ORG, IS_ADMIN, IS_ORGSIGN from NIRT_WHO
    into :RULED, :LOCALID, :ORG, :IS_ADMIN, :IS_ORGSIGN;
  if (RULED = 0) then
    exit;
  if (inserting) then
    exception E_NIRT_RIGHTS 'Документы создает только внешняя система.';
  if (old.ORGANIZATION is distinct from ORG) then
    exception E_NIRT_RIGHTS 'Документ другой организации.';

  if (deleting) then
  begin
    -- Whoever sees an unsent document in his folders may delete it.
    if (old.TS_SEND is not null) then
      exception E_NIRT_RIGHTS 'Отправленный документ удалить нельзя.';
    if (IS_ADMIN = 1 or old.SIGNER_ID = LOCALID
        or exists(select * from SIGNS S where S.EMDID = old.ID and S.SIGNER_ID = :LOCALID)
        or (IS_ORGSIGN = 1 and (old.TS_MO_SIGN is not null
            or not exists(select * from SIGNS S where S.EMDID = old.ID and S.TS_SIGN is null)))) then
      exit;
    exception E_NIRT_RIGHTS 'Нет прав на удаление этого документа.';
  end

  -- Clearing a transient error releases the document again: its author or an administrator.
  CLEARING = iif(old.TS_SEND is not null and new.TS_SEND is null, 1, 0);
  if (CLEARING = 1) then
  begin
    -- only the transient errors the program clears
    if (old.EMDRID is not null or (IS_ADMIN = 0 and old.SIGNER_ID is distinct from LOCALID)
        or not (coalesce(old.ERROR, '') = 'Непредвиденная ошибка'
                or coalesce(old.ERROR, '') starting with 'Сервис предоставляющей ИС не доступен'
                or coalesce(old.ERROR, '') starting with 'ЭП МО не верна: '
                or coalesce(old.ERROR, '') starting with 'ЭП сотрудника не верна'
                or coalesce(old.ERROR, '') = 'Внутренняя ошибка ГИП при создании пациента'
                or coalesce(old.ERROR, '') containing 'Internal error')
        or new.XML is distinct from old.XML or new.TS_PERS_SIGN is distinct from old.TS_PERS_SIGN
        or new.ERROR is not null or new.TS_RESPONSE is not null or new.TEXT_RESPONSE is not null
        or new.SYNC_RESPONSE is not null or new.TS_MO_SIGN is null) then
      exception E_NIRT_RIGHTS 'Нет прав на очистку ошибки этого документа.';
    exit;
  end

  if (new.TS_SEND is distinct from old.TS_SEND or new.ERROR is distinct from old.ERROR
      or new.TS_RESPONSE is distinct from old.TS_RESPONSE
      or new.TEXT_RESPONSE is distinct from old.TEXT_RESPONSE
      or new.SYNC_RESPONSE is distinct from old.SYNC_RESPONSE) then
    exception E_NIRT_RIGHTS 'Ответ реестра записывает только внешняя система.';

  -- Releasing: the organisation's signature and its stamp.
  if (new.TS_MO_SIGN is distinct from old.TS_MO_SIGN and (IS_ORGSIGN = 0 or old.TS_SEND is not null)) then
    exception E_NIRT_RIGHTS 'Подписывать ЭП организации и отправлять в НИРТ может только пользователь с этим правом.';

  -- Completing the request with the personal signatures: a signer of the unreleased document,
  -- or a user who releases it.
  if ((new.XML is distinct from old.XML or new.TS_PERS_SIGN is distinct from old.TS_PERS_SIGN)
      and (old.TS_SEND is not null or (IS_ORGSIGN = 0 and (old.TS_MO_SIGN is not null
           or not exists(select * from SIGNS S where S.EMDID = old.ID and S.SIGNER_ID = :LOCALID))))) then
    exception E_NIRT_RIGHTS 'Нет прав на изменение запроса этого документа.';

  if (new.TRY_COUNT is distinct from old.TRY_COUNT and (IS_ADMIN = 0 or old.TS_SEND is not null)) then
    exception E_NIRT_RIGHTS 'Сбросить попытки отправки может только администратор.';
end^

-- Only a local administrator changes the directory, of his own organisation; nobody makes or
-- unmakes an administrator; no password is kept in the clear.
create or alter trigger S_USER_RIGHTS for S_USER before insert or update or delete position 0
as
declare RULED smallint;
declare LOCALID varchar(36);
declare ORG varchar(36);
declare IS_ADMIN smallint;
declare IS_ORGSIGN smallint;
begin
  if (not deleting) then
    new.PASSW = null;
  select RULED, LOCALID, ORG, IS_ADMIN, IS_ORGSIGN from NIRT_WHO
    into :RULED, :LOCALID, :ORG, :IS_ADMIN, :IS_ORGSIGN;
  if (RULED = 0) then
    exit;
  if (IS_ADMIN = 0) then
    exception E_NIRT_RIGHTS 'Редактировать справочник пользователей программы может только Администратор!';
  if ((not inserting and old.ORGANIZATION_ID is distinct from ORG)
      or (not deleting and new.ORGANIZATION_ID is distinct from ORG)) then
    exception E_NIRT_RIGHTS 'Пользователь другой организации.';
  if ((inserting and new.LOCALADMIN = '+') or (deleting and old.LOCALADMIN = '+')
      or (updating and (new.LOCALADMIN is distinct from old.LOCALADMIN or
                        (old.LOCALADMIN = '+' and new.NAME is distinct from old.NAME)))) then
    exception E_NIRT_RIGHTS 'Права администратора назначает только владелец базы данных.';
  -- the name is the database account, which cannot be renamed
  if (updating and new.NAME is distinct from old.NAME) then
    exception E_NIRT_RIGHTS 'Имя пользователя менять нельзя: это имя его учетной записи.';
end^

set term ;^

commit;

-- What every directory user may reach; the triggers above narrow it to his own rows and rights.
grant select on EMD to role NIRT_USER;
grant update (XML, TS_PERS_SIGN, TS_MO_SIGN, TS_SEND, ERROR, TS_RESPONSE, TEXT_RESPONSE, SYNC_RESPONSE,
              TRY_COUNT) on EMD to role NIRT_USER;
grant delete on EMD to role NIRT_USER;
grant select on SIGNS to role NIRT_USER;
grant update (TEXT, TS_SIGN) on SIGNS to role NIRT_USER;
grant select, insert, update, delete on S_USER to role NIRT_USER;
grant select on S_KIND to role NIRT_USER;
grant select on S_ORGANIZATION to role NIRT_USER;
grant select on SPARAMS to role NIRT_USER;
grant select on DB_INFO to role NIRT_USER;
grant select on DB_CHECKS to role NIRT_USER;
grant execute on procedure NIRT_WHO to role NIRT_USER;
grant usage on exception E_NIRT_RIGHTS to role NIRT_USER;
-- a document's deletion takes its signer rows with it
grant delete on SIGNS to role NIRT_USER;

-- The outside component: stores requests and their signer rows, sends the released ones and
-- writes the registry's answers. It never signs, releases or touches the directory.
grant select on EMD to user NIRT_EXCHANGE;
grant insert on EMD to user NIRT_EXCHANGE;
grant update (TS_SEND, TS_RESPONSE, TEXT_RESPONSE, ERROR, EMDRID, REGISTRATIONDATE, PROGRAMVERSION,
              TS_GETDOCUMENTFILE, SYNC_RESPONSE, VIMIS_STATUS, TRY_COUNT) on EMD to user NIRT_EXCHANGE;
grant select, insert on SIGNS to user NIRT_EXCHANGE;
grant select on S_USER to user NIRT_EXCHANGE;
grant select on S_KIND to user NIRT_EXCHANGE;
grant select on S_ORGANIZATION to user NIRT_EXCHANGE;
grant select on SPARAMS to user NIRT_EXCHANGE;
grant select on DB_INFO to user NIRT_EXCHANGE;
grant insert on WS_LOG to user NIRT_EXCHANGE;
grant execute on procedure NIRT_WHO to user NIRT_EXCHANGE;
grant usage on exception E_NIRT_RIGHTS to user NIRT_EXCHANGE;

commit;
