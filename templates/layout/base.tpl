{{define "base" -}}
<!DOCTYPE html>
<html lang="{{lang}}">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{block "title" .}}Orvane{{end}} · Orvane</title>
  <link rel="icon" href="/favicon.svg" type="image/svg+xml">
  <link rel="stylesheet" href="/css/orvane.css">
  <script type="module" src="/js/orvane.js"></script>
  {{template "messages"}}
</head>
<body>
  <a class="skip" href="#main">{{T "Skip to content"}}</a>
  <header class="top">
    <a class="brand" href="/">Orvane</a>
    <nav aria-label="{{T "Main"}}">
      <ul>
        <li><a href="/">{{T "Dashboard"}}</a></li>
        <li><a href="/teachers">{{T "Teachers"}}</a></li>
        <li><a href="/classes">{{T "Classes"}}</a></li>
        <li><a href="/subjects">{{T "Subjects"}}</a></li>
        <li><a href="/activities">{{T "Activities"}}</a></li>
        <li><a href="/school/1">{{T "School"}}</a></li>
      </ul>
    </nav>
    <a class="logout" href="/logout">{{T "Log out"}}</a>
  </header>
  <main id="main">
    {{template "notice"}}
    {{block "content" .}}{{end}}
  </main>
</body>
</html>
{{- end}}

{{/* The one-time message of the request: what the last action did. */}}
{{define "notice"}}{{with notice}}<p class="notice" role="status" data-notice>{{.}}</p>{{end}}{{end}}

{{/* The texts of the page scripts (dist/js), in the page's language. */}}
{{define "messages" -}}
<script type="application/json" id="messages">{
  "ok": {{T "OK"}},
  "cancel": {{T "Cancel"}},
  "close": {{T "Close"}},
  "details": {{T "Details"}},
  "sessionEnded": {{T "Your session has ended, so nothing was done."}},
  "logInAgain": {{T "Log in again"}},
  "keptAfterLogin": {{T "What you typed is kept: log in again and the form comes back filled in."}},
  "restored": {{T "What you typed before the session ended is back in the form. Check it and save."}},
  "deleteFailed": {{T "The record could not be deleted."}},
  "removeFailed": {{T "It could not be taken away."}},
  "assignFailed": {{T "Nothing was given."}},
  "listFailed": {{T "The list could not be loaded."}},
  "nothingLeft": {{T "Nothing left to give."}},
  "chooseOne": {{T "Choose at least one."}},
  "usernameUnchanged": {{T "User name: {username} (unchanged)."}},
  "usernameTaken": {{T "User name: {username}. Another teacher already has it."}},
  "usernameFree": {{T "User name: {username}."}},
  "usernameUnknown": {{T "User name: {username}. Whether another teacher has it could not be checked."}}
}</script>
{{- end}}
