{{define "title"}}{{if .Update}}{{T "Edit activity"}}{{else}}{{T "Add activity"}}{{end}}{{end}}
{{define "current-activities"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{if .Update}}{{T "Edit activity"}}{{else}}{{T "Add activity"}}{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}{{if .Update}}{{with .Back}}?back={{.}}{{end}}{{end}}"{{if not .Update}} data-prefill data-add-another="/activities/add" data-landing="/activities"{{end}}>
  {{if .Update}}<input type="hidden" name="version" value="{{.Version}}">{{end}}
  <p class="muted">{{T "The activity is named after its class, subject and hours."}}</p>
  <label for="class">{{T "Class"}}</label>
  <select id="class" name="class_id" required>
    <option value="" data-pinned>{{T "Choose a class"}}</option>
    {{range .AllClasses}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedClass .ID)}} selected="selected"{{end}}>{{.Name}}</option>
    {{end}}
  </select>
  <label for="subject">{{T "Subject"}}</label>
  <select id="subject" name="subject_id" required>
    <option value="" data-pinned>{{T "Choose a subject"}}</option>
    {{range .AllSubjects}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedSubject .ID)}} selected="selected"{{end}}>{{.Name}}</option>
    {{end}}
  </select>
  <label for="teacher">{{T "Teacher"}}</label>
  <select id="teacher" name="teacher_id">
    <option value="0" data-pinned>{{T "No teacher"}}</option>
    {{range .AllTeachers}}<option value="{{.ID}}"{{if and $.Update (index $.SelectedTeacher .ID)}} selected="selected"{{end}}>{{template "teacher-option" .}}</option>
    {{end}}
  </select>
  <label for="hours">{{T "Weekly hours"}}</label>
  <input id="hours" name="Hours" type="number" min="0" max="40" step="1"{{if .Update}} value="{{.Activity.Hours}}"{{else}} value="1"{{end}} required{{if .HoursError}} aria-invalid="true" aria-describedby="hours-error"{{end}}>
  {{with .HoursError}}<p class="error" id="hours-error">{{.}}</p>{{end}}
  <div class="buttons">
    <button type="submit">{{if .Update}}{{T "Save"}}{{else}}{{T "Add"}}{{end}}</button>
    {{if not .Update}}<button type="submit" class="secondary" data-another>{{T "Save and add another"}}</button>{{end}}
    <a class="button secondary" href="{{if .Update}}{{with .Back}}{{.}}{{else}}/activities{{end}}{{else}}/activities{{end}}">{{T "Cancel"}}</a>
  </div>
</form>
{{end}}
