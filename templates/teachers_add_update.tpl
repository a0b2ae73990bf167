{{define "title"}}{{if .Update}}{{T "Edit teacher"}}{{else}}{{T "Add teacher"}}{{end}}{{end}}
{{define "current-teachers"}} aria-current="true"{{end}}
{{define "content"}}
<script type="module" src="/js/teachers.js"></script>
<h1>{{if .Update}}{{T "Edit teacher"}}{{else}}{{T "Add teacher"}}{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}"{{if .Update}} data-current="{{.Teacher.Username}}"{{end}} data-username-check>
  {{if .Update}}<input type="hidden" name="version" value="{{.Version}}">{{end}}
  <label for="name">{{T "Name"}}</label>
  <input id="name" name="Name"{{if .Update}} value="{{.Teacher.Name}}"{{end}} required autocomplete="off">
  <label for="surname">{{T "Surname"}}</label>
  <input id="surname" name="Surname"{{if .Update}} value="{{.Teacher.Surname}}"{{end}} required autocomplete="off">
  <p class="muted" role="status" aria-live="polite" data-username-status>{{T "The user name, password and e-mail address are derived from the name and surname."}}</p>
  <label for="telephone">{{T "Telephone"}}</label>
  <input id="telephone" name="TelephoneNumber" type="tel"{{if .Update}} value="{{.Teacher.TelephoneNumber}}"{{end}}>
  <label for="hours">{{T "Weekly hours"}}</label>
  <input id="hours" name="Hours" type="number" min="0" max="40" step="1"{{if .Update}} value="{{.Teacher.Hours}}"{{end}}{{if .HoursError}} aria-invalid="true" aria-describedby="hours-error"{{end}}>
  {{with .HoursError}}<p class="error" id="hours-error">{{.}}</p>{{end}}
  <div class="buttons">
    <button type="submit">{{if .Update}}{{T "Save"}}{{else}}{{T "Add"}}{{end}}</button>
    <a class="button secondary" href="{{if .Update}}/teachers/{{.Teacher.ID}}{{else}}/teachers{{end}}">{{T "Cancel"}}</a>
  </div>
</form>
{{end}}
