# Sourced by package-trial.sh --site: a site's database on this machine's Firebird server and
# a workstation configured by the README's steps alone.
fb_user=${NIRT_TEST_USER:-NIRT_TEST}
fb_password=${NIRT_TEST_PASSWORD:-nirt_test}
site_db=${NIRT_TEST_DB_DIR:-/var/tmp/nirt-test-db}/nirt-trial-site.fdb
site_key_password=trial-key
site_signer=GLAVVRACH
site_signer_password=glav1
site_signer_id=EMP-001
site_document=00000000-0000-4000-8000-0000000000a1

isql_site() { isql-fb -q -ch UTF8 -user "$fb_user" -password "$fb_password" "localhost:$site_db" "$@"; }

# The signer's GOST key and certificate, made as a site would with openssl; the key goes to
# the store encrypted, as nirt-certstore's manual page says.
make_signer_certificate() {
  local dir=$1
  openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -utf8 -days 365 \
    -subj "/C=RU/O=Городская больница № 1/title=Главный врач/SN=Главнов/GN=Пётр Сергеевич/CN=Главнов Пётр Сергеевич/OGRN=1039900000128" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature,nonRepudiation" \
    -keyout "$dir/user.key" -out "$dir/user.cer" 2>/dev/null || fail "openssl: the signer's key and certificate"
  openssl pkcs8 -engine gost -topk8 -v2 aes-256-cbc -in "$dir/user.key" -out "$dir/user.p8.pem" \
    -passout "pass:$site_key_password" 2>/dev/null || fail "openssl pkcs8"
  rm -f "$dir/user.key"
}

configure_site_database() {
  bash "$root/scripts/start-firebird.sh" >/dev/null
  rm -f "$site_db"
  echo "create database 'localhost:$site_db' user '$fb_user' password '$fb_password' default character set win1251;" |
    isql-fb -q -ch UTF8 || fail "create database $site_db"
  isql_site -i "$root/db/schema.sql" || fail "db/schema.sql"
  site_files=$(mktemp -d)
  make_signer_certificate "$site_files"
  local cert_hex now
  cert_hex=$(openssl x509 -in "$site_files/user.cer" -outform DER | od -An -v -tx1 | tr -d ' \n')
  now=$(date '+%Y-%m-%d %H:%M:%S')
  # The document the information system left for the head physician: his own signature and
  # the organisation's are still to come.
  local text request
  text=$(cat <<EOF
<?xml version="1.0" encoding="windows-1251"?>
<ClinicalDocument xmlns="urn:hl7-org:v3">
  <id root="1.2.643.5.1.13.13.17.1.1" extension="ПК-0001"/>
  <title>Консультация кардиолога</title>
  <effectiveTime value="$(date +%Y%m%d%H%M)"/>
  <recordTarget><patientRole><id extension="6911"/><patient>
    <name><family>Васильева</family><given>Елена</given><given>Сергеевна</given></name>
    <administrativeGenderCode code="2" displayName="Женский"/>
    <birthTime value="19900618"/>
  </patient></patientRole></recordTarget>
  <component><structuredBody>
    <component><section><title>Заключение</title><text><paragraph>Здорова.</paragraph></text></section></component>
  </structuredBody></component>
</ClinicalDocument>
EOF
)
  request=$(cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" xmlns:ser="http://registry.example/iehr/emdr/service/"
               xmlns:wsa="http://www.w3.org/2005/08/addressing">
  <soap:Header>
    <wsa:To>http://registry.example/emdr</wsa:To>
    <wsa:MessageID>urn:uuid:$site_document</wsa:MessageID>
    <ser:programVersion>МИС 4.2.1</ser:programVersion>
    <ser:transportHeader>
      <ser:authInfo><ser:clientEntityId>00000000-0000-0000-0000-000000000000</ser:clientEntityId></ser:authInfo>
    </ser:transportHeader>
  </soap:Header>
  <soap:Body>
    <ser:registerDocumentRequest>
      <ser:messageId>$site_document</ser:messageId>
      <ser:system>mis-local</ser:system>
      <ser:document>
        <ser:kind>5</ser:kind>
        <ser:localUid>MIS-000000a1</ser:localUid>
        <ser:number>ПК-0001</ser:number>
        <ser:creationDateTime>$(date +%Y-%m-%dT%H:%M:%S)</ser:creationDateTime>
        <ser:description>Консультация кардиолога</ser:description>
      </ser:document>
      <ser:patient><ser:snils>14725836911</ser:snils><ser:birthDate>1990-06-18</ser:birthDate></ser:patient>
      <ser:personalSignature>
        <ser:signer><ser:localId>$site_signer_id</ser:localId><ser:role>SPECIALIST</ser:role></ser:signer>
        <ser:signature/>
      </ser:personalSignature>
    </ser:registerDocumentRequest>
  </soap:Body>
</soap:Envelope>
EOF
)
  isql_site <<EOF || fail "the site's rows"
set term ^;
insert into DB_INFO (DB_VERSION) values (1)^
insert into S_ORGANIZATION (ID, NAME, FULLNAME) values ('ORG1', 'ГБ № 1', 'Городская больница № 1')^
insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('5', 'Протокол консультации', 0)^
insert into S_USER (NAME, LOCALID, FAM, IM, OT, DOL, LOCALADMIN, SIGNER, SIGN_ORGANIZATION, ORGANIZATION_ID, DEPARTMENT_ID)
  values ('$fb_user', 'EMP-000', 'Админова', 'Анна', 'Павловна', 'Заведующая отделом информатизации', '+', '-', '-', 'ORG1', 'Поликлиника')^
insert into S_USER (NAME, LOCALID, FAM, IM, OT, DOL, LOCALADMIN, SIGNER, SIGN_ORGANIZATION, ORGANIZATION_ID, DEPARTMENT_ID, PASSW, SERT)
  values ('$site_signer', '$site_signer_id', 'Главнов', 'Пётр', 'Сергеевич', 'Главный врач', '-', '+', '+', 'ORG1', 'Поликлиника',
          '$site_signer_password', x'$cert_hex')^
insert into EMD (ID, TS, LOCALUID, KIND, ORGANIZATION, DOCUMENTNUMBER, CREATIONDATE, P_SURNAME, P_NAME, P_PATRNAME,
                 P_BIRTHDATE, P_GENDER, P_LOCALID, P_SNILS, DESCRIPTION, SIGNER_ID, XML, TEXT, TRY_COUNT, SEMD_BETA)
  values ('$site_document', '$now', 'MIS-000000a1', '5', 'ORG1', 'ПК-0001', '$now', 'Васильева', 'Елена', 'Сергеевна',
          '1990-06-18', '2', 'PAT-6911', '14725836911', 'Консультация кардиолога', '$site_signer_id',
          '${request//\'/\'\'}', '${text//\'/\'\'}', 0, '-')^
insert into SIGNS (EMDID, SIGNER_ID, TS) values ('$site_document', '$site_signer_id', '$now')^
commit^
EOF
  echo "database localhost:$site_db: the organisation ORG1, the site's account $fb_user (local administrator),"
  echo "the signer $site_signer (signs for the organisation), the document ПК-0001 to sign and release"
}

# Only what "Installing on workstations" tells an administrator to do, as root without a display.
configure_workstation() {
  echo "# echo localhost:$site_db | sudo NIRT DBPATH"
  echo "localhost:$site_db" | in_root NIRT DBPATH || fail "NIRT DBPATH"
  echo "# echo ... | sudo NIRT PASSWORD"
  printf '%s\n' "$fb_password" | in_root NIRT PASSWORD || fail "NIRT PASSWORD"
  echo "# sudoedit /etc/nirt/NIRT.ini: User=, RegistryServiceNamespace=, RegistryClientEntityId="
  in_root sed -i -e "s/^User=.*/User=$fb_user/" -e 's/^RegistryServiceNamespace=.*/RegistryServiceNamespace=registry.example/' \
    -e 's/^RegistryClientEntityId=.*/RegistryClientEntityId=5f0c2a6e-1d3b-4c8e-9a7f-2b6d4e8f0a13/' /etc/nirt/NIRT.ini
  grep -E '^[A-Za-z]' "$chroot_dir/etc/nirt/NIRT.ini" | grep -v '^Password=' | sed 's/^/  /'
  grep -q '^Password=.' "$chroot_dir/etc/nirt/NIRT.ini" || fail "NIRT PASSWORD wrote no password"
  stat -c '%A %U:%G %n' "$chroot_dir/etc/nirt/NIRT.ini"

  echo "# the signer's own certificate store: nirt-certstore import user.cer user.p8.pem (as the user)"
  install -o "$(stat -c %u "$chroot_dir/home/trial")" -m 600 "$site_files/user.cer" "$site_files/user.p8.pem" "$chroot_dir/home/trial/"
  rm -rf "$site_files"
  printf '%s\n' "$site_key_password" | as_user nirt-certstore import /home/trial/user.cer /home/trial/user.p8.pem ||
    fail "nirt-certstore import"
  as_user nirt-certstore list
}

# The signature and release, checked on the server: the signer's and the organisation's times
# set, and the stored signature verifies against the document's text with the certificate the
# signer imported.
blob_octets() { isql_site <<<"set heading off; select cast($1 as varchar(32000) character set octets) from $2;" | tr -d ' \n' | xxd -r -p; }
check_site_release() {
  local out dir
  out=$(isql_site <<EOF
select 'EMD', TS_PERS_SIGN is not null, TS_MO_SIGN is not null from EMD where ID='$site_document';
select 'SIGNS', TS_SIGN is not null, octet_length(TEXT) from SIGNS where EMDID='$site_document';
EOF
)
  echo "$out" | grep -v '^$'
  echo "$out" | grep -Eq 'EMD +<true> +<true>' || fail "the document is not signed and released (TS_PERS_SIGN, TS_MO_SIGN)"
  echo "$out" | grep -Eq 'SIGNS +<true> +[1-9]' || fail "the signer's signature is not stored (SIGNS.TS_SIGN, TEXT)"
  dir=$(mktemp -d)
  blob_octets TEXT "SIGNS where EMDID='$site_document'" >"$dir/sign.der"
  blob_octets TEXT "EMD where ID='$site_document'" >"$dir/text"
  blob_octets SERT "S_USER where NAME='$site_signer'" >"$dir/user.der"
  openssl cms -verify -engine gost -inform DER -in "$dir/sign.der" -content "$dir/text" -binary -noverify \
    -signer "$dir/signer.pem" -out /dev/null 2>"$dir/verify.log" || { cat "$dir/verify.log"; fail "the stored signature does not verify"; }
  openssl x509 -in "$dir/signer.pem" -outform DER | cmp -s - "$dir/user.der" || fail "the document is signed with another certificate"
  echo "the stored signature verifies against EMD.TEXT, signed with $site_signer's certificate"
  # The organisation's signature travels in the request, over the same text.
  blob_octets XML "EMD where ID='$site_document'" | tr -d ' \r\n' | grep -o '<ser:orgSignature><ser:data>[^<]*' |
    sed 's/.*<ser:data>//' | base64 -d >"$dir/org.der" 2>/dev/null || fail "no organisation's signature in EMD.XML"
  openssl cms -verify -engine gost -inform DER -in "$dir/org.der" -content "$dir/text" -binary -noverify \
    -signer "$dir/org-signer.pem" -out /dev/null 2>"$dir/verify.log" || { cat "$dir/verify.log"; fail "the organisation's signature does not verify"; }
  openssl x509 -in "$dir/org-signer.pem" -outform DER | cmp -s - "$dir/user.der" || fail "the organisation signed with another certificate"
  echo "the organisation's signature in EMD.XML verifies against EMD.TEXT, with the same certificate"
  rm -rf "$dir"
}

# A mapped window of the program whose title is exactly $1 (see login_window).
program_window() {
  local w
  for w in $(DISPLAY=$display xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
    [ "$(DISPLAY=$display LC_ALL=C.UTF-8 xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return; }
  done
  return 0
}
wait_window() {
  local w=
  for _ in $(seq 60); do
    w=$(program_window "$1") && [ -n "$w" ] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 1
  done
  echo "$w"
}
shot() { DISPLAY=$display import -window root "$results/$1.png"; }

# The signer logs in (the first name of the list), signs the document and releases it.
sign_and_release_in_window() {
  step "$site_signer logs in, signs and releases"
  DISPLAY=$display xdotool windowfocus --sync "$window" type --delay 50 "$site_signer_password"
  DISPLAY=$display xdotool key Return
  local main
  main=$(wait_window "[$site_signer] НИРТ")
  sleep 2
  shot main-window
  [ -n "$main" ] || { cat "$results/program.log"; fail "no main window after the login (screenshot $results/main-window.png)"; }
  # Places in the main window at its default size (the buttons' row, the folder list).
  click() { DISPLAY=$display xdotool mousemove --window "$main" "$1" "$2" click 1; sleep 1; }
  click 43 87 # "Подписать"
  local key
  key=$(wait_window "Введите пароль для доступа к ключу")
  shot key-password
  [ -n "$key" ] || fail "the key password was not asked (screenshot $results/key-password.png)"
  DISPLAY=$display xdotool windowfocus --sync "$key" type --delay 50 "$site_key_password"
  DISPLAY=$display xdotool key Return
  sleep 4
  shot signed
  click 138 34 # the folders
  DISPLAY=$display xdotool key Down Return
  sleep 3
  click 328 87 # "Отправить все"
  sleep 4
  shot released
  echo "screenshots: $results/{main-window,key-password,signed,released}.png"
  step "the rows on the server"
  check_site_release
}
